// A small offline-mode game server for the hand-run checks in run and probe-check: answers
// status pings, lets every name in (but those it is told to ban), sends what a client needs to
// spawn (the login packet, a position and full health) and a login plugin's greeting, keeps the
// players in with keep-alives (but those it is told to kick, 3 s after they joined) and prints
// one line per join, command, kick and leave.
// Run with minecraft-protocol installed beside it:
//   node server.js PORT VERSION [ban:NAME]... [kick:NAME]...
'use strict';
const mc = require('minecraft-protocol');

const port = Number(process.argv[2] || 25590);
const version = process.argv[3] || '1.21.8';
// The names after "ban:" or "kick:" in the arguments past the version.
function named(kind) {
  const prefix = kind + ':';
  return new Set(process.argv.slice(4).filter((a) => a.startsWith(prefix))
    .map((a) => a.slice(prefix.length)));
}
const banned = named('ban');
const kicked = named('kick');

const server = mc.createServer({
  'online-mode': false,
  host: '127.0.0.1',
  port,
  version,
  motd: 'tavlon real-server check',
  maxPlayers: 20,
  // Turned away in the login state, with the words a vanilla server uses for a ban.
  beforeLogin: (client) => {
    if (!banned.has(client.username)) return;
    say('banned ' + client.username);
    client.end('', JSON.stringify({
      translate: 'multiplayer.disconnect.banned.reason',
      with: ['tavlon bench'],
    }));
  },
});
const registry = require('minecraft-data')(server.version);
const nbtText = registry.supportFeature('chatPacketsUseNbtComponents');
const nbt = require('prismarine-nbt');
// Before 1.19 the server's lines went out as chat packets, which the greeting leaves alone.
const hasSystemChat = Boolean(registry.protocol.play.toClient.types.packet_system_chat);

// A text component as the server's version sends it: NBT from 1.20.3 on, JSON before. Its
// strings, compounds and lists of compounds only.
function text(component) {
  if (!nbtText) return JSON.stringify(component);
  const fields = (object) =>
    Object.fromEntries(Object.entries(object).map(([key, value]) => [key, tag(value)]));
  const tag = (value) => {
    if (typeof value === 'string') return nbt.string(value);
    if (Array.isArray(value)) return nbt.list(nbt.comp(value.map(fields)));
    return nbt.comp(fields(value));
  };
  return tag(component);
}

function say(line) {
  console.log(new Date().toISOString() + ' ' + line);
}

// A password typed after /login or /register never reaches the log.
function shown(command) {
  return command.replace(/^((?:login|register|l|reg)\s+).*/i, '$1***');
}

server.on('playerJoin', (client) => {
  say('join ' + client.username);
  client.write('login', {
    ...registry.loginPacket,
    entityId: client.id,
    isHardcore: false,
    maxPlayers: server.maxPlayers,
    enforcesSecureChat: false,
  });
  client.write('position', {
    teleportId: 1,
    x: 0.5,
    y: 100,
    z: 0.5,
    dx: 0,
    dy: 0,
    dz: 0,
    yaw: 0,
    pitch: 0,
    flags: {},
  });
  client.write('update_health', { health: 20, food: 20, foodSaturation: 5 });
  if (hasSystemChat) {
    client.write('system_chat', {
      content: text({ text: '§eLütfen giriş yapın: ', extra: [{ text: '/login <şifre>' }] }),
      isActionBar: false,
    });
  }
  if (kicked.has(client.username)) {
    setTimeout(() => {
      say('kick ' + client.username);
      client.end('', text({ text: 'Sunucudan atıldınız: ', extra: [{ text: '§cAFK kaldınız' }] }));
    }, 3000);
  }
  const command = (packet) => say('command ' + client.username + ': /' + shown(packet.command));
  client.on('chat_command', command);
  client.on('chat_command_signed', command);
  client.on('chat_message', (packet) => say('chat ' + client.username + ': ' + packet.message));
  client.on('end', () => say('leave ' + client.username));
});
server.on('error', (e) => say('error ' + e.message));
server.on('listening', () => say('listening 127.0.0.1:' + port + ' version ' + server.version));

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    say('stopping');
    server.close();
    process.exit(0);
  });
}
