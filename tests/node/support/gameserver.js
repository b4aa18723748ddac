// A game server stand-in for the probe's tests, on 127.0.0.1: it reads the handshake and the
// login start of 1.21.8 (protocol 772) or 1.20.2 (protocol 764) and then plays the test's
// script for the connection, in the bytes that tests/fixtures/npm/minecraft-protocol/README.md
// lists. Text components go out as NBT for 772 and as JSON for 764 (login refusals as JSON).
'use strict';

const net = require('net');

const ids = {
  772: {loginAck: 0x03, configDisconnect: 0x02, finishConfig: 0x03, finishConfigAck: 0x03,
        playLogin: 0x2b, systemChat: 0x72, kick: 0x1c},
  764: {loginAck: 0x03, configDisconnect: 0x01, finishConfig: 0x02, finishConfigAck: 0x02,
        playLogin: 0x29, systemChat: 0x67, kick: 0x1b},
};

function varint(n) {
  const out = [];
  let v = n >>> 0;
  do {
    out.push((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
    v >>>= 7;
  } while (v !== 0);
  return Buffer.from(out);
}

function string(s) {
  const b = Buffer.from(s, 'utf8');
  return Buffer.concat([varint(b.length), b]);
}

function bool(v) {
  return Buffer.from([v ? 1 : 0]);
}

function int(v, size) {
  const b = Buffer.alloc(size);
  if (size === 8) b.writeBigInt64BE(BigInt(v));
  else if (size === 4) b.writeInt32BE(v);
  else if (size === 2) b.writeUInt16BE(v);
  else b.writeInt8(v);
  return b;
}

// A JavaScript value as NBT: strings as TAG_String, integers as TAG_Int, booleans as TAG_Byte,
// arrays as TAG_List (of the first item's tag), objects as TAG_Compound.
const nbtTag = (v) => typeof v === 'string' ? 8 : typeof v === 'number' ? 3 :
                      typeof v === 'boolean' ? 1 : Array.isArray(v) ? 9 : 10;

function nbtPayload(v) {
  const tag = nbtTag(v);
  if (tag === 8) {
    const b = Buffer.from(v, 'utf8');
    return Buffer.concat([int(b.length, 2), b]);
  }
  if (tag === 3) return int(v, 4);
  if (tag === 1) return int(v ? 1 : 0, 1);
  if (tag === 9) {
    const inner = v.length ? nbtTag(v[0]) : 0;
    if (v.some((item) => nbtTag(item) !== inner)) throw new Error('an NBT list of mixed tags');
    return Buffer.concat([Buffer.from([inner]), int(v.length, 4), ...v.map(nbtPayload)]);
  }
  const parts = [];
  for (const [k, item] of Object.entries(v)) {
    const name = Buffer.from(k, 'utf8');
    parts.push(Buffer.from([nbtTag(item)]), int(name.length, 2), name, nbtPayload(item));
  }
  return Buffer.concat([...parts, Buffer.from([0])]);
}

// Network NBT: the root's tag and payload, no name.
function nbt(v) {
  return Buffer.concat([Buffer.from([nbtTag(v)]), nbtPayload(v)]);
}

function framed(id, ...fields) {
  const body = Buffer.concat([varint(id), ...fields]);
  return Buffer.concat([varint(body.length), body]);
}

// One connection past its login start: what the script calls.
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.in = Buffer.alloc(0);
    this.packets = [];
    this.waiting = null;
    this.closed = new Promise((resolve) => socket.on('close', resolve));
    socket.on('data', (chunk) => {
      this.in = Buffer.concat([this.in, chunk]);
      this.split();
    });
    socket.on('error', () => {});
  }

  split() {
    for (;;) {
      let length = 0;
      let size = 0;
      for (; size < 5 && size < this.in.length; size++) {
        length |= (this.in[size] & 0x7f) << (7 * size);
        if ((this.in[size] & 0x80) === 0) break;
      }
      if (size >= this.in.length || this.in.length < size + 1 + length) return;
      const body = this.in.subarray(size + 1, size + 1 + length);
      this.in = this.in.subarray(size + 1 + length);
      this.packets.push({id: body[0], body: body.subarray(1)});
      if (this.waiting) this.waiting();
    }
  }

  // The next packet from the client (ids are all below 0x80 here).
  async next() {
    while (this.packets.length === 0) {
      await Promise.race([new Promise((resolve) => (this.waiting = resolve)), this.closed]);
      if (this.packets.length === 0 && this.socket.destroyed) throw new Error('client gone');
    }
    return this.packets.shift();
  }

  // The next packet of this id; a real client sends others in between (its brand, its
  // settings), which are skipped.
  async expect(id) {
    for (;;) {
      const p = await this.next();
      if (p.id === id) return p;
    }
  }

  text(component) {
    return this.protocol === 772 ? nbt(component) : string(JSON.stringify(component));
  }

  send(buf) {
    this.socket.write(buf);
  }

  // Login success with the name the server confirms, then the client's login acknowledged.
  async success(name) {
    this.send(framed(0x02, Buffer.alloc(15), Buffer.from([1]), string(name), varint(0)));
    await this.expect(ids[this.protocol].loginAck);
  }

  // Turned away in the login state, with JSON text.
  refuse(component) {
    this.send(framed(0x00, string(JSON.stringify(component))));
    this.socket.end();
  }

  disconnectInConfiguration(component) {
    this.send(framed(ids[this.protocol].configDisconnect, this.text(component)));
    this.socket.end();
  }

  // Finish configuration, its acknowledgement, and the play state's login packet.
  async join() {
    const p = ids[this.protocol];
    this.send(framed(p.finishConfig));
    await this.expect(p.finishConfigAck);
    const head = [int(7, 4), bool(false), varint(1), string('minecraft:overworld'), varint(20),
                  varint(10), varint(10), bool(false), bool(true), bool(false)];
    const tail = this.protocol === 772
        ? [varint(0), string('minecraft:overworld'), int(42, 8), int(0, 1), Buffer.from([0xff]),
           bool(false), bool(false), bool(false), varint(0), varint(63), bool(false)]
        : [string('minecraft:overworld'), string('minecraft:overworld'), int(42, 8),
           Buffer.from([0]), int(-1, 1), bool(false), bool(false), bool(false), varint(0)];
    this.send(framed(p.playLogin, ...head, ...tail));
  }

  chat(component, actionBar = false) {
    this.send(framed(ids[this.protocol].systemChat, this.text(component), bool(actionBar)));
  }

  kick(component) {
    this.send(framed(ids[this.protocol].kick, this.text(component)));
    this.socket.end();
  }

  end() {
    this.socket.end();
  }
}

// Listens on 127.0.0.1; script(connection) runs for each login with connection.protocol and
// connection.username set. Resolves to {port, close()}.
function startGameServer(script) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    const c = new Connection(socket);
    (async () => {
      const handshake = await c.next();
      let at = 0;
      c.protocol = 0;
      for (let k = 0; k < 5; k++) {
        const b = handshake.body[at++];
        c.protocol |= (b & 0x7f) << (7 * k);
        if ((b & 0x80) === 0) break;
      }
      const login = await c.next();
      const n = login.body[0];
      c.username = login.body.subarray(1, 1 + n).toString('utf8');
      await script(c);
    })().catch(() => socket.destroy());
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      close: () => new Promise((done) => {
        for (const s of sockets) s.destroy();
        server.close(done);
      }),
    }));
  });
}

module.exports = {startGameServer, nbt, framed, string};
