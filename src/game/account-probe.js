// Records, from inside the bot's Node.js, what the game server tells each minecraft-protocol
// client, one JSON line per event in the file that TAVLON_ACCOUNTS_FILE names.
//
// Loading
//   node loads this file before the bot with `--require <this file>` in NODE_OPTIONS (quoted
//   with double quotes where the path holds a space). It uses node's own modules only and works
//   on Node.js 18 to 24. Without TAVLON_ACCOUNTS_FILE, or with a path that is not absolute, it
//   does nothing at all. Otherwise it wraps Module._load; when a module is required by the name
//   "minecraft-protocol", that copy's exports (once for each copy) get a createClient that calls
//   the library's own and wraps the new client's emit: the wrapper notes the event, then calls the
//   original emit with the same `this` and arguments and returns its value. It adds no listener,
//   sets no timer, keeps no handle open (the file is written synchronously), writes nothing to
//   stdout or stderr and throws nothing; what the bot sees (return values, exceptions, events,
//   listener counts, Object.keys of the client) stays as it was, but for one more frame in a
//   stack trace that passes through it. Any failure of its own makes it silent for good.
//   Nothing the bot sends is recorded: of the client's options only `username`, never the
//   password, tokens or session; chat is the server's system lines only. A bot that loads
//   minecraft-protocol itself with an ECMAScript `import` is not seen (through mineflayer, which
//   requires it, it is).
//
// The file
//   Opened on the first record with O_WRONLY|O_APPEND|O_CREAT|O_NOFOLLOW|O_NONBLOCK, mode 0600
//   (a FIFO or a link is refused, and the open never waits); silence unless fstat then shows a
//   regular file owned by the process's uid. Its folder is not created here. Before each line,
//   when the path no longer names the file it holds open (another process rotated it) it opens
//   the path again, and when the file holds 1 MiB (1048576 bytes) or more it renames it to
//   "<file>.1" (replacing the one there) and starts a new one. Each line is one write(2) to the
//   end. Several processes (each with its pid) may append to one file. A reader takes "<file>.1"
//   and then "<file>"; it skips a last line without its "\n", a line that is not a JSON object,
//   and events and fields it does not know.
//
// Records
//   One JSON object per line, UTF-8, its keys in this order:
//     t         number: Unix time in milliseconds, an integer
//     pid       number: the process id
//     client    number: 1, 2, 3 ... in the order of the process's createClient calls
//                       (absent in "library")
//     event     string: one of the events below
//     username  string: the `username` option given to createClient, "" when it is not a
//                       string; text of at most 100 (absent in "library")
//     ...       the event's own fields, below
//   "text of at most N" is plain text: no control characters (each run of them and of white
//   space is one space, and none leads or trails), no "§" formatting codes, no lone surrogates,
//   at most N code points (a cut text ends in "…").
//
//   library       minecraft-protocol was required: once for each copy loaded, before any of its
//                 clients' records.
//                   version    string: the "version" of its package.json, "" when unread
//                   supported  array of strings: its `supportedVersions` export (game
//                              versions, e.g. "1.21.4"), at most 100 of at most 32 each, []
//                              when it has none
//                   default    string: its `defaultVersion` export, "" when none
//                   node       string: the Node.js version, process.version ("v20.20.2")
//   connecting    createClient returned a client: the connection is under way.
//   create_failed createClient threw (an option it refused, a version it lacks); the bot gets
//                 the same exception, which the probe does not read.
//   connected     the TCP connection to the server is open.
//   handshake     the client sent its handshake and its login start.
//                   version    string: the game version the client speaks (client.version,
//                              e.g. "1.21.8"), text of at most 32
//   logged_in     the server let the account in (the login state's login success).
//                   name       string: the username the server confirmed, text of at most 64
//   in_game       the play state's login packet came: the account is in the game. It may come
//                 again on one connection, when a proxy moves the account to another server.
//   chat          a chat line from the server: a system chat that is not for the action bar
//                 (before 1.19: a chat packet in the system position). Only in the 30 seconds
//                 after the client's last in_game, and at most 20 per client.
//                   text       string: the line, text of at most 300
//   disconnect    the server closed the connection with a reason.
//                   state      string: the state the packet came in: "login" (turned away at
//                              login), "configuration" or "play" (kicked once in)
//                   reason     string: the reason, text of at most 300
//   error         the client emitted an error (at most 20 records per client).
//                   code       string: the error's code where it has one (ECONNREFUSED,
//                              ENOTFOUND, ECONNRESET, ETIMEDOUT, EHOSTUNREACH ...): at most
//                              40 upper case ASCII letters, digits and _, a letter first
//                   message    string: only when it has no such code: its message, text of
//                              at most 300 (the library's own, such as "This server is
//                              version 1.21.8, you are using version 1.20.4, ...")
//   end           the connection ended.
//                   reason     string: the library's word for why: "socketClosed" when the
//                              socket closed (the server or the network ended it); the word
//                              passed to end() when the client was ended ("keepAliveError",
//                              "differentVersionError", or the bot's own, such as
//                              "disconnect.quitting"); "other" when that was not one plain
//                              word of at most 64 ASCII letters, digits and . _ : -
//
// Text components
//   A reason or chat line comes as JSON text (a string) or, from 1.20.3 on, as NBT that
//   minecraft-protocol gives as {type, value} tags. Both read as one component tree: a string
//   is itself; a list is its items in order; a compound is its "text" (or its "keybind" or
//   "selector") where that is not empty, or else its "translate": the "fallback" with the
//   "with" arguments in its %s places, or without one the key and the arguments:
//   "multiplayer.disconnect.banned.reason [griefing]"; then its "extra" items in order. NBT's
//   wrapper compounds ({"": value}, in lists of mixed items) are their value. A JSON string that
//   does not parse is taken as text.
'use strict';

const MAX_BYTES = 1024 * 1024;
const CHAT_WINDOW_MS = 30 * 1000;
const CHAT_LINES = 20;
const ERROR_RECORDS = 20;
const NBT_TYPES = new Set(['end', 'byte', 'short', 'int', 'long', 'float', 'double', 'byteArray',
  'string', 'list', 'compound', 'intArray', 'longArray']);

// ---- Plain text --------------------------------------------------------------------------

// At most max code points of s, control characters and white space folded, formatting codes
// and lone surrogates gone; a cut text ends in "…".
function plainText(s, max) {
  let t = String(s)
    .replace(/\u00a7[0-9a-fk-orx]?/gi, '')
    .replace(/[\s\u0000-\u001f\u007f-\u009f]+/g, ' ')
    .replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd')
    .trim();
  if (t.length > max) {
    const points = Array.from(t);
    if (points.length > max) t = points.slice(0, max - 1).join('').trimEnd() + '…';
  }
  return t;
}

// An NBT tag as minecraft-protocol parses it ({type, value}) as plain values: compounds as
// objects without a prototype, lists as arrays.
function fromNbt(type, value, depth) {
  if (depth > 32) return undefined;
  if (type === 'compound') {
    const out = Object.create(null);
    if (value && typeof value === 'object') {
      for (const key of Object.keys(value)) {
        const tag = value[key];
        if (tag && typeof tag === 'object') out[key] = fromNbt(tag.type, tag.value, depth + 1);
      }
    }
    return out;
  }
  if (type === 'list') {
    if (!value || !Array.isArray(value.value)) return [];
    return value.value.map((item) => fromNbt(value.type, item, depth + 1));
  }
  return value;
}

function isNbtTag(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v) && NBT_TYPES.has(v.type) &&
         'value' in v;
}

// Appends the component's text to parts, while budget (an object {left}) lasts.
function componentText(c, parts, budget, depth) {
  if (budget.left <= 0 || depth > 32 || c === undefined || c === null) return;
  if (typeof c === 'string' || typeof c === 'number' || typeof c === 'boolean' ||
      typeof c === 'bigint') {
    const s = String(c);
    parts.push(s);
    budget.left -= s.length;
    return;
  }
  if (Array.isArray(c)) {
    for (const item of c) componentText(item, parts, budget, depth + 1);
    return;
  }
  if (typeof c !== 'object') return;
  if ('' in c && Object.keys(c).length === 1) {
    componentText(c[''], parts, budget, depth + 1);
    return;
  }
  const own = c.text !== undefined ? c.text : c.keybind !== undefined ? c.keybind : c.selector;
  if (own !== undefined && own !== '' && typeof own !== 'object') {
    componentText(own, parts, budget, depth + 1);
  } else if (c.translate !== undefined && typeof c.translate !== 'object') {
    const args = [];
    if (Array.isArray(c.with)) {
      for (const a of c.with) {
        const inner = [];
        componentText(a, inner, budget, depth + 1);
        args.push(inner.join(''));
      }
    }
    let text;
    if (typeof c.fallback === 'string') {
      let next = 0;
      text = c.fallback.replace(/%(?:(\d+)\$)?s|%%/g, (m, n) => {
        if (m === '%%') return '%';
        const a = args[n !== undefined ? Number(n) - 1 : next++];
        return a !== undefined ? a : '';
      });
    } else {
      text = String(c.translate) + (args.length ? ' [' + args.join(', ') + ']' : '');
    }
    parts.push(text);
    budget.left -= text.length;
  }
  if (Array.isArray(c.extra)) {
    for (const item of c.extra) componentText(item, parts, budget, depth + 1);
  }
}

// A reason or chat line as plain text: JSON text in a string, or NBT tags.
function messageText(v, max) {
  let tree = v;
  if (typeof v === 'string') {
    try {
      tree = JSON.parse(v);
    } catch {
      tree = v;
    }
  } else if (isNbtTag(v)) {
    tree = fromNbt(v.type, v.value, 0);
  }
  const parts = [];
  componentText(tree, parts, {left: max * 4}, 0);
  return plainText(parts.join(''), max);
}

// ---- The record file ---------------------------------------------------------------------

function recorder(fs, file) {
  let silent = false;
  let fd = -1;
  let dev = 0;
  let ino = 0;

  function close() {
    if (fd >= 0) {
      try {
        fs.closeSync(fd);
      } catch {
        // nothing more to do with it
      }
    }
    fd = -1;
  }

  function open() {
    const c = fs.constants;
    const f = fs.openSync(file, c.O_WRONLY | c.O_APPEND | c.O_CREAT | c.O_NOFOLLOW | c.O_NONBLOCK,
                          0o600);
    let st;
    try {
      st = fs.fstatSync(f);
    } catch (e) {
      fs.closeSync(f);
      throw e;
    }
    const uid = typeof process.getuid === 'function' ? process.getuid() : st.uid;
    if (!st.isFile() || st.uid !== uid) {
      fs.closeSync(f);
      throw new Error('not a file of ours');
    }
    fd = f;
    dev = st.dev;
    ino = st.ino;
    return st;
  }

  function write(record) {
    if (silent) return;
    try {
      const line = Buffer.from(JSON.stringify(record) + '\n', 'utf8');
      let st;
      if (fd < 0) {
        st = open();
      } else {
        const now = fs.lstatSync(file, {throwIfNoEntry: false});
        if (!now || now.dev !== dev || now.ino !== ino) {
          close();
          st = open();
        } else {
          st = fs.fstatSync(fd);
        }
      }
      if (st.size >= MAX_BYTES) {
        fs.renameSync(file, file + '.1');
        close();
        open();
      }
      if (fs.writeSync(fd, line) !== line.length) throw new Error('short write');
    } catch {
      silent = true;
      close();
    }
  }

  return {
    write,
    get silent() {
      return silent;
    },
    fail() {
      silent = true;
      close();
    },
  };
}

// ---- The clients -------------------------------------------------------------------------

function probe(fs, path, Module, file) {
  const out = recorder(fs, file);
  const patched = new WeakSet();
  let clients = 0;

  function record(fields) {
    out.write(Object.assign({t: Date.now(), pid: process.pid}, fields));
  }

  // The package.json of the copy that `request` from `parent` resolves to.
  function packageOf(request, parent) {
    let dir = path.dirname(Module._resolveFilename(request, parent));
    for (let k = 0; k < 6; k++) {
      const name = path.join(dir, 'package.json');
      if (fs.existsSync(name)) {
        const pkg = JSON.parse(fs.readFileSync(name, 'utf8'));
        if (pkg && pkg.name === 'minecraft-protocol') return pkg;
      }
      const up = path.dirname(dir);
      if (up === dir) break;
      dir = up;
    }
    return null;
  }

  function libraryRecord(exports, request, parent) {
    let version = '';
    try {
      const pkg = packageOf(request, parent);
      if (pkg && typeof pkg.version === 'string') version = plainText(pkg.version, 32);
    } catch {
      // an unread package.json leaves the version unknown
    }
    const list = Array.isArray(exports.supportedVersions) ? exports.supportedVersions : [];
    const supported = list.slice(0, 100).filter((v) => typeof v === 'string')
      .map((v) => plainText(v, 32));
    const def = typeof exports.defaultVersion === 'string' ? plainText(exports.defaultVersion, 32)
                                                            : '';
    record({event: 'library', version, supported, default: def, node: process.version});
  }

  // What the client's emit(name, ...) tells, noted in the client's records.
  function watch(client, username, number) {
    const original = client.emit;
    if (typeof original !== 'function') return;
    let joinedAt = -1;
    let chatLines = 0;
    let errors = 0;

    function note(fields) {
      record(Object.assign({client: number, event: fields.event, username}, fields));
    }

    function onPacket(data, meta) {
      if (!meta || !data) return;
      const name = meta.name;
      const state = meta.state;
      if (name === 'success' && state === 'login') {
        const name = typeof data.username === 'string' ? data.username : '';
        note({event: 'logged_in', name: plainText(name, 64)});
      } else if (name === 'login' && state === 'play') {
        joinedAt = Date.now();
        chatLines = 0;
        note({event: 'in_game'});
      } else if (name === 'disconnect' || name === 'kick_disconnect') {
        note({event: 'disconnect', state: String(state), reason: messageText(data.reason, 300)});
      } else if (name === 'system_chat' || name === 'chat') {
        if (state !== 'play' || joinedAt < 0 || chatLines >= CHAT_LINES ||
            Date.now() - joinedAt > CHAT_WINDOW_MS) {
          return;
        }
        let content;
        if (name === 'system_chat') {
          if (data.isActionBar === true || data.type === 2 || data.position === 2) return;
          content = data.content;
        } else {
          if (data.position !== 1) return;  // 0 is the players' chat, 2 the action bar
          content = data.message;
        }
        chatLines++;
        note({event: 'chat', text: messageText(content, 300)});
      }
    }

    function observe(name, a, b) {
      switch (name) {
        case 'packet':
          onPacket(a, b);
          break;
        case 'connect':
          note({event: 'connected'});
          break;
        case 'state':
          if (a === 'login') {
            const version = client.version === undefined ? '' : client.version;
            note({event: 'handshake', version: plainText(version, 32)});
          }
          break;
        case 'error': {
          if (errors >= ERROR_RECORDS) break;
          errors++;
          const code = a && typeof a.code === 'string' && /^[A-Z][A-Z0-9_]{0,39}$/.test(a.code)
                           ? a.code : '';
          if (code) {
            note({event: 'error', code});
          } else {
            const message = a && typeof a.message === 'string' ? a.message : String(a);
            note({event: 'error', message: plainText(message, 300)});
          }
          break;
        }
        case 'end':
          note({event: 'end',
                reason: typeof a === 'string' && /^[A-Za-z0-9_.:-]{1,64}$/.test(a) ? a : 'other'});
          break;
        default:
          break;
      }
    }

    Object.defineProperty(client, 'emit', {
      configurable: true,
      enumerable: false,
      writable: true,
      value: function emit(name) {
        if (!out.silent) {
          try {
            observe(name, arguments[1], arguments[2]);
          } catch {
            out.fail();
          }
        }
        return original.apply(this, arguments);
      },
    });
  }

  function wrapCreateClient(original) {
    return function createClient(options) {
      let username = '';
      let number = 0;
      if (!out.silent) {
        try {
          number = ++clients;
          const name = options !== null && typeof options === 'object' ? options.username : '';
          username = typeof name === 'string' ? plainText(name, 100) : '';
        } catch {
          out.fail();
        }
      }
      // The exception goes on from where it was thrown (a catch that threw it again would
      // make node's report of an uncaught one point here), so it is not read.
      let client;
      let threw = true;
      try {
        client = original.apply(this, arguments);
        threw = false;
      } finally {
        if (threw && !out.silent) {
          try {
            record({client: number, event: 'create_failed', username});
          } catch {
            out.fail();
          }
        }
      }
      if (!out.silent) {
        try {
          if (client !== null && typeof client === 'object') {
            record({client: number, event: 'connecting', username});
            watch(client, username, number);
          }
        } catch {
          out.fail();
        }
      }
      return client;
    };
  }

  function patch(exports, request, parent) {
    if (exports === null || (typeof exports !== 'object' && typeof exports !== 'function') ||
        patched.has(exports)) {
      return;
    }
    patched.add(exports);
    const original = exports.createClient;
    if (typeof original !== 'function') return;
    exports.createClient = wrapCreateClient(original);
    if (exports.createClient !== original) libraryRecord(exports, request, parent);
  }

  const load = Module._load;
  Module._load = function _load(request, parent) {
    const exports = load.apply(this, arguments);
    if (request === 'minecraft-protocol' && !out.silent) {
      try {
        patch(exports, request, parent);
      } catch {
        out.fail();
      }
    }
    return exports;
  };
}

function main() {
  const file = process.env.TAVLON_ACCOUNTS_FILE;
  if (typeof file !== 'string' || file === '') return;
  const path = require('path');
  if (!path.isAbsolute(file)) return;
  probe(require('fs'), path, require('module'), file);
}

try {
  main();
} catch {
  // silent: the bot runs as it would without this file
}

// For the tests of the text rules; the bot never reads this module's exports.
module.exports = {plainText, messageText};
