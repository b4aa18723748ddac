// A tiny bot for the probe's tests, copied into a bot folder whose node_modules holds the
// stand-in minecraft-protocol. It logs one account in with the options a real bot passes
// (password and tokens among them) and prints what it sees, so that two runs can be compared.
// Its settings come as JSON in argv[2]:
//   port, username, version   where and as whom
//   library: false            never require minecraft-protocol
//   destructure: true         take createClient out of the module before calling it
//   listenErrors: false       no 'error' listener: an error event crashes the bot
//   throwOnJoin: true         its playerJoin listener throws
//   jumpAfterChat: n          after the n-th chat line, Date.now runs 31 s ahead
//   listeners: true           print the client's event names, listener counts and keys
//   ownEmit: true             print whether the client has an emit of its own
'use strict';

const settings = JSON.parse(process.argv[2]);

if (settings.library === false) {
  console.log('bot without minecraft-protocol: ' + settings.username);
  process.stdout.write('no newline at the end');
} else {
  const mc = require('minecraft-protocol');
  const {createClient} = require('minecraft-protocol');
  const options = {
    host: '127.0.0.1',
    port: settings.port,
    username: settings.username,
    version: settings.version,
    password: 'hunter2-secret',
    accessToken: 'token-secret',
    session: {accessToken: 'session-secret', clientToken: 'client-secret'},
    profilesFolder: '/nonexistent/profiles-secret',
  };
  const client = settings.destructure ? createClient(options) : mc.createClient(options);

  const listeners = (when) => {
    if (!settings.listeners) return;
    const names = client.eventNames().map(String);
    const counts = names.map((n) => client.listenerCount(n));
    console.log(when + ' ' + JSON.stringify({names, counts, keys: Object.keys(client)}));
  };
  listeners('created');
  if (settings.ownEmit) {
    console.log('own emit: ' + Object.prototype.hasOwnProperty.call(client, 'emit'));
  }

  let chats = 0;
  client.on('connect', () => console.log('connect'));
  if (settings.listenErrors !== false) {
    client.on('error', (e) => console.log('error ' + (e.code || e.message)));
  }
  client.on('playerJoin', () => {
    console.log('joined as ' + client.username);
    if (settings.throwOnJoin) throw new Error("the bot's own fault");
  });
  client.on('login', () => listeners('in game'));
  client.on('systemChat', (m) => {
    console.log('chat ' + m.positionId + ' ' + m.formattedMessage);
    if (m.positionId === 1 && ++chats === settings.jumpAfterChat) {
      const now = Date.now;
      Date.now = () => now() + 31 * 1000;
    }
  });
  client.on('disconnect', (p) => console.log('refused ' + JSON.stringify(p.reason)));
  client.on('kick_disconnect', (p) => console.log('kicked ' + JSON.stringify(p.reason)));
  client.on('end', (reason) => {
    console.log('end ' + reason);
    listeners('ended');
  });
}
