// What the probe's tests share: a bot folder with the stand-in minecraft-protocol installed by
// npm from the tests' registry, bot runs with and without the probe, and the records they left.
'use strict';

const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const fixtures = path.resolve(__dirname, '../../fixtures');
// The build's copy when CTest runs the tests, else the source.
const probe = process.env.TAVLON_ACCOUNT_PROBE ||
              path.resolve(__dirname, '../../../src/game/account-probe.js');
// What the bot passes to createClient besides its username; none may reach a record.
const secrets = ['hunter2-secret', 'token-secret', 'session-secret', 'client-secret',
                 'profiles-secret'];

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'tavlon-probe-'));
}

// A program's run: {code, signal, stdout, stderr, pid}; rejects when it has not ended by itself
// within a minute.
function runProgram(command, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {...options, stdio: ['ignore', 'pipe', 'pipe']});
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${command} did not end by itself: ${stdout}${stderr}`));
    }, 60 * 1000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({code, signal, stdout, stderr, pid: child.pid});
    });
  });
}

// The tests' registry serving the stand-in package, until stop().
async function startRegistry(dir) {
  const description = path.join(dir, 'registry.json');
  fs.writeFileSync(description, JSON.stringify({packages: [{dir: 'npm/minecraft-protocol'}]}));
  const child = spawn(process.execPath, [path.join(fixtures, 'registry/server.js'), description],
                      {stdio: ['ignore', 'pipe', 'inherit']});
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^port (\d+)\n/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error('the registry did not start: ' + out)));
  });
  return {url: `http://127.0.0.1:${port}/`, stop: () => child.kill('SIGTERM')};
}

// A bot folder: the bot as index.js, minecraft-protocol installed from the registry.
async function makeBot(dir) {
  const bot = path.join(dir, 'bot');
  fs.mkdirSync(bot);
  fs.writeFileSync(path.join(bot, 'package.json'),
                   JSON.stringify({name: 'probe-fixture-bot', version: '1.0.0', private: true}));
  fs.copyFileSync(path.join(__dirname, 'bot.js'), path.join(bot, 'index.js'));
  const registry = await startRegistry(dir);
  try {
    const r = await runProgram('npm', ['install', '--no-audit', '--no-fund', 'minecraft-protocol'],
                               {cwd: bot, env: {
                                 PATH: process.env.PATH,
                                 HOME: dir,
                                 npm_config_cache: path.join(dir, 'npm-cache'),
                                 npm_config_registry: registry.url,
                                 npm_config_update_notifier: 'false',
                                 npm_config_loglevel: 'error',
                               }});
    assert.equal(r.code, 0, r.stdout + r.stderr);
  } finally {
    registry.stop();
  }
  return bot;
}

// One run of the bot with settings; with the probe unless probe is false, and the record file
// named unless file is null.
function runBot(bot, settings, {probe: withProbe = true, file = null, cwd = bot} = {}) {
  const env = {PATH: process.env.PATH, HOME: path.dirname(bot), LANG: 'C'};
  if (withProbe) env.NODE_OPTIONS = `--require "${probe}"`;
  if (file !== null) env.TAVLON_ACCOUNTS_FILE = file;
  return runProgram(process.execPath, [path.join(bot, 'index.js'), JSON.stringify(settings)],
                    {cwd, env});
}

// The records of file, each checked for its time and pid and then without them; none holds
// a secret of the bot's.
function records(file, pid) {
  const text = fs.readFileSync(file, 'utf8');
  for (const s of secrets) assert.ok(!text.includes(s), `${s} in the record`);
  assert.ok(text.endsWith('\n'), 'the last line is whole');
  return text.trimEnd().split('\n').map((line) => {
    const {t, pid: p, ...rest} = JSON.parse(line);
    assert.ok(Number.isInteger(t) && t > 1.6e12, line);
    if (pid !== undefined) assert.equal(p, pid, line);
    return rest;
  });
}

// A port on 127.0.0.1 that nothing listens on.
function closedPort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

module.exports = {probe, tempDir, makeBot, runBot, records, closedPort};
