// AFK bot: logs every account of bilgiler.yml in with mineflayer, sends "/login <password>",
// "/sv <mode>" and "/home <home>" once it has spawned, stays, and comes back after a drop
// when settings.reconnect is on.
'use strict';
const fs = require('fs');
const path = require('path');
const yaml = require('js-yaml');
const mineflayer = require('mineflayer');

const file = path.join(process.cwd(), 'bilgiler.yml');
let config;
try {
  config = yaml.load(fs.readFileSync(file, 'utf8'));
} catch (e) {
  console.error('bilgiler.yml okunamadı: ' + e.message);
  process.exit(1);
}
const server = config.server || {};
const settings = config.settings || {};
const accounts = Array.isArray(config.bots) ? config.bots : [];
if (!server.ip || accounts.length === 0) {
  console.error('bilgiler.yml: server.ip ve en az bir hesap gerekli');
  process.exit(1);
}
const reconnect = settings.reconnect !== false;
const delay = Number(settings.delay) || 5000;
const gap = Number(settings['command-delay']) || 1500;

function say(name, text) {
  console.log('[' + new Date().toISOString().slice(11, 19) + '] ' + name + ': ' + text);
}

function commands(account) {
  const game = account.game || {};
  const list = ['/login ' + account.password];
  if (game.mode) list.push('/sv ' + game.mode);
  if (game.home) list.push('/home ' + game.home);
  return list;
}

function join(account) {
  const name = String(account.username);
  const bot = mineflayer.createBot({
    host: String(server.ip),
    port: Number(server.port) || 25565,
    version: server.version ? String(server.version) : false,
    username: name,
    auth: 'offline',
  });
  const pending = [];
  bot.once('spawn', () => {
    say(name, 'oyuna girdi');
    commands(account).forEach((command, i) => {
      pending[i] = setTimeout(() => {
        bot.chat(command);
        // The password is never printed.
        say(name, 'gönderildi: ' + command.split(' ')[0]);
      }, gap * (i + 1));
    });
  });
  bot.on('kicked', (reason) => say(name, 'atıldı: ' + JSON.stringify(reason)));
  bot.on('error', (e) => say(name, 'hata: ' + e.message));
  bot.once('end', (reason) => {
    pending.forEach(clearTimeout);
    say(name, 'bağlantı koptu (' + reason + ')');
    if (reconnect) setTimeout(() => join(account), delay);
  });
}

console.log(accounts.length + ' hesap, sunucu ' + server.ip + ':' + (server.port || 25565));
accounts.forEach((account, i) => setTimeout(() => join(account), i * 1000));
