// The account probe (src/game/account-probe.js) in a bot's Node.js: a bot of the tests' own on
// the stand-in minecraft-protocol (installed by npm from the tests' registry) against a game
// server stand-in on 127.0.0.1, most runs made with and without the probe, which the bot must
// not tell apart.
'use strict';

const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');

const {probe, tempDir, makeBot, runBot, records, closedPort} = require('./support/run');
const {startGameServer} = require('./support/gameserver');
const {messageText} = require(probe);

const MiB = 1024 * 1024;
let tmp;
let bot;

before(async () => {
  tmp = tempDir();
  bot = await makeBot(tmp);
});
after(() => fs.rmSync(tmp, {recursive: true, force: true}));

const library = {event: 'library', version: '1.99.0-tavlon.0', supported: ['1.20.2', '1.21.8'],
                 default: '1.21.8', node: process.version};

// The records of one client, with the fields every client record has.
function client(username, events) {
  return events.map((e) => {
    const {event, ...fields} = e;
    return {client: 1, event, username, ...fields};
  });
}

// Each run gets a record file of its own.
let runs = 0;
function recordFile() {
  return path.join(tmp, `run-${++runs}.accounts`);
}

// Two crash reports alike but for the probe's frames in the probed one's stack traces: its
// lines without them, and as many frames at a trace's end as its own took (a trace holds ten).
function assertSameCrash(probed, plain, name) {
  const traces = (text) => text.split(/\n(?!    at )/);
  const a = traces(probed);
  const b = traces(plain);
  assert.equal(a.length, b.length, name);
  for (let k = 0; k < a.length; k++) {
    const lines = a[k].split('\n');
    const mine = lines.filter((l) => l.includes(probe)).length;
    const kept = lines.filter((l) => !l.includes(probe));
    const want = b[k].split('\n');
    assert.deepEqual(kept, want.slice(0, kept.length), name);
    assert.ok(want.length - kept.length <= mine, name + ': frames missing\n' + a[k]);
  }
}

test('a joined account: the confirmed name, the game, the chat of the first 30 s', async () => {
  const server = await startGameServer(async (c) => {
    await c.success('Ali');
    await c.join();
    c.chat({text: '§aHoş geldin! ', extra: [{text: 'Giriş: '}, {text: '/login <şifre>'}]});
    c.chat('the action bar', true);
    c.chat('İkinci satır');  // the bot moves its clock 31 s on after this one
    c.chat('too late');
    c.end();
  });
  try {
    const settings = {port: server.port, username: 'ali', destructure: true, jumpAfterChat: 2,
                      listeners: true};
    const file = recordFile();
    const probed = await runBot(bot, settings, {file});
    const plain = await runBot(bot, settings, {probe: false});
    assert.equal(probed.code, 0, probed.stderr);
    assert.equal(probed.stdout, plain.stdout);  // listeners, keys and events alike
    assert.equal(probed.stderr, plain.stderr);
    assert.match(plain.stdout, /chat 1 "too late"\nend socketClosed/);
    assert.deepEqual(records(file, probed.pid), [library, ...client('ali', [
      {event: 'connecting'},
      {event: 'connected'},
      {event: 'handshake', version: '1.21.8'},
      {event: 'logged_in', name: 'Ali'},
      {event: 'in_game'},
      {event: 'chat', text: 'Hoş geldin! Giriş: /login <şifre>'},
      {event: 'chat', text: 'İkinci satır'},
      {event: 'end', reason: 'socketClosed'},
    ])]);
  } finally {
    await server.close();
  }
});

test('kicked or refused: the reason as plain text, with the state it came in', async () => {
  const cases = [
    {name: 'kicked in play, NBT reason', version: '1.21.8', script: async (c) => {
      await c.success(c.username);
      await c.join();
      c.kick({text: '§cAtıldınız: ', extra: [
        {translate: 'chat.type.admin', with: [{'': 'Sunucu'}, {text: 'boşta kaldınız'}]},
        {text: ' (', extra: [{'': 10}, {'': ' dk)'}]},
      ]});
    }, tail: [{event: 'logged_in', name: 'veli'}, {event: 'in_game'},
              {event: 'disconnect', state: 'play',
               reason: 'Atıldınız: chat.type.admin [Sunucu, boşta kaldınız] (10 dk)'}]},
    {name: 'kicked in play, JSON reason', version: '1.20.2', script: async (c) => {
      await c.success(c.username);
      await c.join();
      c.kick({text: 'You were kicked: ', extra: [
        {text: 'idle', color: 'red'}, '\n',
        {translate: 'multiplayer.disconnect.idling', fallback: 'for %s min', with: ['10']},
      ]});
    }, tail: [{event: 'logged_in', name: 'veli'}, {event: 'in_game'},
              {event: 'disconnect', state: 'play', reason: 'You were kicked: idle for 10 min'}]},
    {name: 'refused at login', version: '1.21.8', script: async (c) => {
      c.refuse({translate: 'multiplayer.disconnect.banned.reason', with: ['griefing']});
    }, tail: [{event: 'disconnect', state: 'login',
               reason: 'multiplayer.disconnect.banned.reason [griefing]'}]},
    {name: 'turned away in configuration', version: '1.21.8', script: async (c) => {
      await c.success(c.username);
      c.disconnectInConfiguration('Sunucu yeniden\nbaşlıyor');
    }, tail: [{event: 'logged_in', name: 'veli'},
              {event: 'disconnect', state: 'configuration', reason: 'Sunucu yeniden başlıyor'}]},
  ];
  for (const k of cases) {
    const server = await startGameServer(k.script);
    try {
      const file = recordFile();
      const r = await runBot(bot, {port: server.port, username: 'veli', version: k.version},
                             {file});
      assert.equal(r.code, 0, k.name + ': ' + r.stderr);
      assert.deepEqual(records(file, r.pid), [library, ...client('veli', [
        {event: 'connecting'},
        {event: 'connected'},
        {event: 'handshake', version: k.version},
        ...k.tail,
        {event: 'end', reason: 'socketClosed'},
      ])], k.name);
    } finally {
      await server.close();
    }
  }
});

test('a closed port: the error code and the end', async () => {
  const file = recordFile();
  const r = await runBot(bot, {port: await closedPort(), username: 'ayse'}, {file});
  assert.equal(r.stdout, 'error ECONNREFUSED\nend socketClosed\n');
  assert.deepEqual(records(file, r.pid), [library, ...client('ayse', [
    {event: 'connecting'},
    {event: 'error', code: 'ECONNREFUSED'},
    {event: 'end', reason: 'socketClosed'},
  ])]);
});

test('a bot that never requires minecraft-protocol, or a probe with no file named: as before',
     async () => {
       const settings = {library: false, username: 'ali'};
       const file = recordFile();
       const probed = await runBot(bot, settings, {file});
       const plain = await runBot(bot, settings, {probe: false});
       assert.deepEqual(probed, {...plain, pid: probed.pid});
       assert.equal(plain.stdout, 'bot without minecraft-protocol: ali\nno newline at the end');
       assert.ok(!fs.existsSync(file));

       const port = await closedPort();
       const unnamed = await runBot(bot, {port, username: 'ali', ownEmit: true});
       const without = await runBot(bot, {port, username: 'ali', ownEmit: true}, {probe: false});
       assert.equal(unnamed.stdout, without.stdout);
       assert.match(unnamed.stdout, /^own emit: false\n/);
     });

test("a bot whose events throw crashes as it would without the probe", async () => {
  const server = await startGameServer(async (c) => {
    await c.success(c.username);
    await c.join();
  });
  try {
    const cases = [
      {name: 'an error event with no listener', settings: {port: await closedPort(),
                                                         listenErrors: false},
       last: {event: 'error', code: 'ECONNREFUSED'}},
      {name: "the bot's own listener throws", settings: {port: server.port, throwOnJoin: true},
       last: {event: 'logged_in', name: 'can'}},
      {name: 'createClient throws', settings: {port: server.port, version: '1.8'},
       last: {event: 'create_failed'}},
    ];
    for (const k of cases) {
      const settings = {username: 'can', ...k.settings};
      const file = recordFile();
      const probed = await runBot(bot, settings, {file});
      const plain = await runBot(bot, settings, {probe: false});
      assert.equal(plain.code, 1, k.name);
      assert.deepEqual([probed.code, probed.signal, probed.stdout],
                       [plain.code, plain.signal, plain.stdout], k.name);
      assertSameCrash(probed.stderr, plain.stderr, k.name);
      assert.deepEqual(records(file, probed.pid).at(-1), {client: 1, username: 'can', ...k.last},
                       k.name);
    }
  } finally {
    await server.close();
  }
});

test('a record file it must not write: silent, and the bot runs as without it', async () => {
  const dir = path.join(tmp, 'refused');
  fs.mkdirSync(dir);
  const target = path.join(dir, 'target');
  fs.writeFileSync(target, 'not for the probe\n');
  fs.symlinkSync(target, path.join(dir, 'link'));
  fs.symlinkSync(path.join(dir, 'nowhere'), path.join(dir, 'dangling'));
  execFileSync('mkfifo', [path.join(dir, 'fifo'), path.join(dir, 'lonely-fifo')]);
  fs.writeFileSync(path.join(dir, 'others'), '');
  const cases = [
    {name: 'a link to a file', file: path.join(dir, 'link')},
    {name: 'a link to nothing', file: path.join(dir, 'dangling')},
    {name: 'a FIFO with a reader', file: path.join(dir, 'fifo')},
    {name: 'a FIFO without one (an open that would wait)', file: path.join(dir, 'lonely-fifo')},
    {name: 'a folder', file: dir},
    {name: 'in a missing folder', file: path.join(dir, 'missing/x.accounts')},
    {name: 'under a file', file: path.join(target, 'x.accounts')},
    {name: 'a relative path', file: 'relative.accounts'},
  ];
  if (process.getuid() === 0) {
    fs.chownSync(path.join(dir, 'others'), 65534, 65534);
    cases.push({name: "another user's file", file: path.join(dir, 'others')});
  }
  const settings = {port: await closedPort(), username: 'ali'};
  const plain = await runBot(bot, settings, {probe: false});
  // Held open for reading, so that opening the FIFO for writing does not fail by itself.
  const reader = fs.openSync(path.join(dir, 'fifo'),
                             fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  try {
    for (const k of cases) {
      const r = await runBot(bot, settings, {file: k.file});
      assert.deepEqual([r.code, r.stdout, r.stderr], [plain.code, plain.stdout, plain.stderr],
                       k.name);
    }
    let read = 0;
    try {
      read = fs.readSync(reader, Buffer.alloc(16));
    } catch (e) {
      assert.equal(e.code, 'EAGAIN');
    }
    assert.equal(read, 0, 'nothing written into the FIFO');
  } finally {
    fs.closeSync(reader);
  }
  assert.equal(fs.readFileSync(target, 'utf8'), 'not for the probe\n');
  assert.equal(fs.readFileSync(path.join(dir, 'others'), 'utf8'), '');
  assert.deepEqual(fs.readdirSync(dir).sort(),
                   ['dangling', 'fifo', 'link', 'lonely-fifo', 'others', 'target']);
  assert.ok(!fs.existsSync(path.join(bot, 'relative.accounts')));
});

test('past 1 MiB the file becomes <file>.1 before the next line', async () => {
  const port = await closedPort();
  for (const size of [MiB - 1, MiB]) {
    const file = recordFile();
    const old = '{"old":1}\n'.repeat(Math.ceil(size / 10)).slice(0, size);
    fs.writeFileSync(file, old, {mode: 0o600});
    fs.writeFileSync(file + '.1', 'older\n');
    const r = await runBot(bot, {port, username: 'ali'}, {file});
    const kept = fs.readFileSync(file + '.1', 'utf8');
    const events = records(file, r.pid).map((e) => e.event);
    if (size < MiB) {  // one more line first
      assert.ok(kept.startsWith(old), 'the old file kept whole');
      assert.match(kept.slice(old.length), /^\{"t":\d+,"pid":\d+,"event":"library",[^\n]*\n$/);
      assert.deepEqual(events, ['connecting', 'error', 'end']);
    } else {
      assert.ok(kept === old, 'the old file kept whole');
      assert.deepEqual(events, ['library', 'connecting', 'error', 'end']);
    }
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  }
});

test('text components read as plain text', () => {
  const nbtString = (value) => ({type: 'string', value});
  const long = 'ş'.repeat(400);
  const deep = {text: 'a'};
  let at = deep;
  for (let k = 0; k < 1000; k++) {
    const next = {text: 'b'};
    at.extra = [next];
    at = next;
  }
  const cases = [
    ['JSON text and extra, formatting codes',
     '{"text":"§cBanned","extra":[" for ",{"text":"x"}]}', 'Banned for x'],
    ['a string that is not JSON', 'You are banned!', 'You are banned!'],
    ['a JSON string', '"quoted"', 'quoted'],
    ['a JSON list', '["a",{"text":"b"},1]', 'ab1'],
    ['translate, no arguments', '{"translate":"multiplayer.disconnect.server_full"}',
     'multiplayer.disconnect.server_full'],
    ['translate with arguments in arguments',
     '{"translate":"k","with":[{"text":"a"},{"translate":"j","with":["b"]}]}', 'k [a, j [b]]'],
    ['a fallback in order and by position',
     '{"translate":"k","fallback":"%2$s then %1$s, %s 100%%","with":["a","b"]}',
     'b then a, a 100%'],
    ['NBT: a string root, not read as JSON', nbtString('{"text":"x"} §lbold'), '{"text":"x"} bold'],
    ['NBT: a compound with lists and wrappers', {type: 'compound', value: {
      text: nbtString('a'),
      extra: {type: 'list', value: {type: 'compound', value: [
        {'': nbtString('b')}, {'': {type: 'int', value: 3}}, {text: nbtString('c')}]}},
    }}, 'ab3c'],
    ['NBT: a list of strings', {type: 'compound', value: {
      translate: nbtString('k'), with: {type: 'list', value: {type: 'string', value: ['x', 'y']}},
    }}, 'k [x, y]'],
    ['control characters and white space', '{"text":" a\\n\\tb\\u0007\\u009bc  d "}', 'a b c d'],
    ['cut at 300 code points', JSON.stringify({text: long}), 'ş'.repeat(299) + '…'],
    ['no half of a surrogate pair at the cut', JSON.stringify('x'.repeat(299) + '😀😀'),
     'x'.repeat(299) + '…'],
    ['a lone surrogate', '"a\\ud800b"', 'a\ufffdb'],
    ['no text at all', '{"color":"red"}', ''],
    ['nothing', undefined, ''],
    ['an object of another shape', {foo: {bar: 1}}, ''],
  ];
  for (const [name, input, want] of cases) {
    assert.equal(messageText(input, 300), want, name);
  }
  // Nesting past any sense ends in a bounded walk, not in a stack overflow.
  assert.match(messageText(JSON.stringify(deep), 300), /^ab{8,64}$/);
  // A key named __proto__ in NBT is a key like any other.
  const proto = JSON.parse('{"type":"compound","value":{' +
                           '"__proto__":{"type":"string","value":"x"},' +
                           '"text":{"type":"string","value":"t"}}}');
  assert.equal(messageText(proto, 300), 't');
  assert.equal({}.value, undefined);
});
