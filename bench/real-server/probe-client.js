// The accounts of probe-check: three real minecraft-protocol clients, run with the account probe
// loaded, each of which ends by itself: the server turns Banli away at login and kicks Atilan,
// and AfkBir quits 6 s after joining. A password goes with the options, as a real bot's does; it
// must not reach the record.
// Usage: node probe-client.js PORT VERSION
'use strict';
const mc = require('minecraft-protocol');

const port = Number(process.argv[2]);
const version = process.argv[3];

for (const username of ['AfkBir', 'Atilan', 'Banli']) {
  const client = mc.createClient({host: '127.0.0.1', port, username, version, auth: 'offline',
                                  password: 'probe-check-secret'});
  client.on('error', (e) => console.log(username + ': error ' + e.message));
  client.on('end', (reason) => console.log(username + ': end ' + reason));
  client.on('playerJoin', () => {
    console.log(username + ': joined');
    if (username === 'AfkBir') setTimeout(() => client.end('disconnect.quitting'), 6000);
  });
}
