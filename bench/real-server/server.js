// A small offline-mode game server for the hand-run check in run: answers status pings, lets
// every name in, sends what a client needs to spawn (the login packet, a position and full
// health), keeps the players in with keep-alives and prints one line per join, command and leave.
// Run with minecraft-protocol installed beside it: node server.js PORT VERSION
'use strict';
const mc = require('minecraft-protocol');

const port = Number(process.argv[2] || 25590);
const version = process.argv[3] || '1.21.8';

const server = mc.createServer({
  'online-mode': false,
  host: '127.0.0.1',
  port,
  version,
  motd: 'tavlon real-server check',
  maxPlayers: 20,
});
const registry = require('minecraft-data')(server.version);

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
