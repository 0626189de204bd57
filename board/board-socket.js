// SPDX-License-Identifier: GPL-3.0-or-later
// The board's WebSockets to the broker, off the page's main thread. A broker
// sends every MQTT packet in a frame of its own: on a large plant thousands
// a second, and each frame read on the main thread is a task of its own
// there. Here they are read as they come and handed to the page together,
// at most one batch a display frame: the QoS 0 messages (the weights) split
// out as topic and payload, for the board itself, and the other packets as
// bytes for the MQTT client on the page, which answers those that need an
// answer. The client needs nothing of a QoS 0 message.
//
// Messages from the page: { open: id, url, protocols }, { send: id, data },
// { close: id }. To the page: { id, event: 'open' | 'error' | 'close' }, and
// { id, bytes, topics, payload, ends } with one batch: the client's bytes,
// and the QoS 0 messages' topics with their payloads one after the other in
// payload, each ending at its entry of ends.
'use strict';

const BATCH_MS = 16;
const sockets = new Map();

const topicDecoder = new TextDecoder('utf-8'); // as the client reads topics

function join(chunks, size) {
    const all = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
        all.set(chunk, at);
        at += chunk.byteLength;
    }
    return all;
}

function flush(id, entry) {
    clearTimeout(entry.timer);
    entry.timer = null;
    entry.sentAt = performance.now();
    if (entry.raw.length === 0 && entry.topics.length === 0) return;
    const bytes = join(entry.raw, entry.rawSize).buffer;
    const payload = join(entry.payloads, entry.payloadSize).buffer;
    postMessage({ id, bytes, topics: entry.topics, payload, ends: entry.ends }, [bytes, payload]);
    entry.raw = [];
    entry.rawSize = 0;
    entry.topics = [];
    entry.payloads = [];
    entry.payloadSize = 0;
    entry.ends = [];
}

// The whole packets among the bytes so far; what is left of the last waits
// for the next frame. A length the protocol does not allow: from then on
// all goes to the client as it came, which closes the connection. A packet
// that spans many frames is kept as its frames and joined once it is
// whole: joining at every frame would copy a large message over and over.
function split(entry, frame) {
    entry.pending.push(frame);
    entry.pendingSize += frame.byteLength;
    if (entry.pendingSize < entry.needed) return;
    const data = entry.pending.length === 1 ? frame : join(entry.pending, entry.pendingSize);
    entry.pending = [];
    entry.pendingSize = 0;
    entry.needed = 0;
    let at = 0;
    while (!entry.unsplit && data.byteLength - at >= 2) {
        let length = 0, shift = 0, i = at + 1;
        for (; i < data.byteLength && i < at + 5; i++) {
            length += (data[i] & 0x7f) * 2 ** shift;
            shift += 7;
            if (!(data[i] & 0x80)) break;
        }
        if (i === at + 5) {
            entry.unsplit = true;
            break;
        }
        if (i >= data.byteLength) break;
        const end = i + 1 + length;
        if (end > data.byteLength) {
            entry.needed = end - at;
            break;
        }
        const type = data[at] >> 4, qos = (data[at] >> 1) & 3;
        const topicEnd = i + 3 + ((data[i + 1] << 8) | data[i + 2]);
        if (type === 3 && qos === 0 && length >= 2 && topicEnd <= end) {
            entry.topics.push(topicDecoder.decode(data.subarray(i + 3, topicEnd)));
            entry.payloads.push(data.subarray(topicEnd, end));
            entry.payloadSize += end - topicEnd;
            entry.ends.push(entry.payloadSize);
        } else {
            entry.raw.push(data.subarray(at, end));
            entry.rawSize += end - at;
        }
        at = end;
    }
    const left = data.subarray(at);
    if (entry.unsplit) {
        entry.raw.push(left);
        entry.rawSize += left.byteLength;
        entry.needed = 0;
    } else if (left.byteLength) {
        entry.pending.push(left.slice());
        entry.pendingSize = left.byteLength;
    }
}

// A quiet socket's first frame goes at once; in a stream, the frames of
// one display frame go together.
function received(id, entry, data) {
    split(entry, data instanceof ArrayBuffer ? new Uint8Array(data) : new TextEncoder().encode(String(data)));
    if (entry.timer !== null) return;
    const wait = entry.sentAt + BATCH_MS - performance.now();
    if (wait <= 0) flush(id, entry);
    else entry.timer = setTimeout(flush, wait, id, entry);
}

function open(id, url, protocols) {
    let socket;
    try {
        // This script has no Content-Security-Policy of its own: it only
        // ever opens the page's broker, which the page checked.
        if (!/^wss?:\/\//.test(url)) throw new Error('not a WebSocket address');
        socket = new WebSocket(url, protocols);
    } catch {
        postMessage({ id, event: 'error' });
        postMessage({ id, event: 'close' });
        return;
    }
    socket.binaryType = 'arraybuffer';
    const entry = {
        socket, timer: null, sentAt: -Infinity, pending: [], pendingSize: 0, needed: 0, unsplit: false,
        raw: [], rawSize: 0, topics: [], payloads: [], payloadSize: 0, ends: [],
    };
    sockets.set(id, entry);
    socket.onopen = () => postMessage({ id, event: 'open' });
    socket.onmessage = (event) => received(id, entry, event.data);
    socket.onerror = () => {
        flush(id, entry);
        postMessage({ id, event: 'error' });
    };
    socket.onclose = () => {
        flush(id, entry);
        sockets.delete(id);
        postMessage({ id, event: 'close' });
    };
}

onmessage = ({ data: order }) => {
    if (order.open !== undefined) {
        open(order.open, order.url, order.protocols);
        return;
    }
    const entry = sockets.get(order.send ?? order.close);
    if (!entry) return;
    if (order.send !== undefined) {
        if (entry.socket.readyState === WebSocket.OPEN) entry.socket.send(order.data);
    } else {
        entry.socket.close();
    }
};
