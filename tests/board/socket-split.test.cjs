// SPDX-License-Identifier: GPL-3.0-or-later
// The board's socket worker (board/board-socket.js) alone, without a browser
// or a broker: a broker sends a packet per WebSocket frame, but nothing makes
// it, or whatever sits between it and the page, keep to that. Whatever way
// the frames cut the packets, the worker must hand over the same QoS 0
// messages and the same other bytes, in order; and a length the protocol
// does not allow must reach the MQTT client as it came, which closes the
// connection.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const source = fs.readFileSync(path.join(__dirname, '../../board/board-socket.js'), 'utf8');

// The worker in a context of its own, its WebSocket a stand-in that the
// test feeds frame by frame. Returns what the worker posted, joined.
function throughWorker(frames) {
    let socket;
    const batches = [];
    const context = {
        performance, TextDecoder, TextEncoder, setTimeout, clearTimeout,
        postMessage: (note) => batches.push(note),
        WebSocket: class {
            constructor() { socket = this; }
        },
    };
    vm.createContext(context);
    vm.runInContext(source, context);
    context.onmessage({ data: { open: 1, url: 'ws://broker/', protocols: ['mqtt'] } });
    // A frame as the worker's own realm makes it, so that it is an ArrayBuffer there.
    const frameOf = vm.runInContext('(bytes) => Uint8Array.from(bytes).buffer', context);
    for (const frame of frames) socket.onmessage({ data: frameOf(frame) });
    socket.onclose(); // hands over what is still waiting
    const raw = [], messages = [];
    for (const note of batches.filter((b) => b.bytes)) {
        raw.push(...new Uint8Array(note.bytes));
        const payload = new Uint8Array(note.payload);
        let from = 0;
        note.topics.forEach((topic, i) => {
            messages.push([topic, Buffer.from(payload.subarray(from, note.ends[i])).toString('latin1')]);
            from = note.ends[i];
        });
    }
    return { raw, messages };
}

function remainingLength(n) {
    const bytes = [];
    do {
        let b = n % 128;
        n = Math.floor(n / 128);
        if (n > 0) b |= 128;
        bytes.push(b);
    } while (n > 0);
    return bytes;
}

function publish(topic, payload, qos) {
    const t = [...Buffer.from(topic, 'utf8')], p = [...Buffer.from(payload, 'latin1')];
    const body = [t.length >> 8, t.length & 255, ...t, ...(qos ? [0, 7] : []), ...p];
    return [0x30 | (qos << 1), ...remainingLength(body.length), ...body];
}

const weight = publish('plant/s1/weight', '{"text":"1,2346E5"}', 0);
const state = publish('plant/s1/state', '{"online":true}', 1);
const pingresp = [0xd0, 0x00];
const long = publish('plant/s2/weight', 'x'.repeat(300), 0); // a two-byte length
const empty = publish('plant/s3/weight', '', 0);
const stream = [...weight, ...state, ...pingresp, ...long, ...empty, ...weight];
const expected = {
    raw: [...state, ...pingresp],
    messages: [
        ['plant/s1/weight', '{"text":"1,2346E5"}'], ['plant/s2/weight', 'x'.repeat(300)],
        ['plant/s3/weight', ''], ['plant/s1/weight', '{"text":"1,2346E5"}'],
    ],
};

function cut(bytes, sizes) {
    const frames = [];
    let at = 0, i = 0;
    while (at < bytes.length) {
        const size = sizes[i++ % sizes.length];
        frames.push(bytes.slice(at, at + size));
        at += size;
    }
    return frames;
}

test('every way the frames cut the packets gives the same messages and bytes', () => {
    const ways = [['one frame', [stream]], ['a byte a frame', cut(stream, [1])],
        ['frames of 2, 3 and 7 bytes', cut(stream, [2, 3, 7])]];
    for (let at = 1; at < stream.length; at++) ways.push([`cut at ${at}`, [stream.slice(0, at), stream.slice(at)]]);
    for (const [way, frames] of ways) assert.deepEqual(throughWorker(frames), expected, way);
});

test('a length the protocol does not allow goes to the client as it came, and all after it', () => {
    const bad = [0x30, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00];
    for (const sizes of [[1], [3], [1000]]) {
        const { raw, messages } = throughWorker(cut([...weight, ...bad, ...weight], sizes));
        assert.deepEqual(messages, [['plant/s1/weight', '{"text":"1,2346E5"}']], `frames of ${sizes}`);
        assert.deepEqual(raw, [...bad, ...weight], `frames of ${sizes}`);
    }
});

test('a QoS 0 message whose topic runs past its end goes to the client, not the board', () => {
    const overlong = [0x30, 0x04, 0xff, 0xff, 0x61, 0x62];
    const { raw, messages } = throughWorker([[...overlong, ...weight]]);
    assert.deepEqual(raw, overlong);
    assert.deepEqual(messages, [['plant/s1/weight', '{"text":"1,2346E5"}']]);
});
