// SPDX-License-Identifier: GPL-3.0-or-later
// The board's WebSockets to the broker, off the page's main thread. A broker
// sends every MQTT packet in a frame of its own: on a large plant thousands
// a second, and each frame read on the main thread is a task of its own
// there. Here they are read as they come and handed to the page together,
// at most one batch a display frame, in the order they came; the MQTT client
// on the page reads the batch as one stream of bytes.
//
// Messages from the page: { open: id, url, protocols }, { send: id, data },
// { close: id }. To the page: { id, event: 'open' | 'error' | 'close' },
// { id, data } with the bytes of one batch.
'use strict';

const BATCH_MS = 16;
const sockets = new Map();

function flush(id, entry) {
    clearTimeout(entry.timer);
    entry.timer = null;
    entry.sentAt = performance.now();
    if (entry.chunks.length === 0) return;
    let bytes;
    if (entry.chunks.length === 1) {
        bytes = entry.chunks[0];
    } else {
        const all = new Uint8Array(entry.size);
        let at = 0;
        for (const chunk of entry.chunks) {
            all.set(new Uint8Array(chunk), at);
            at += chunk.byteLength;
        }
        bytes = all.buffer;
    }
    entry.chunks = [];
    entry.size = 0;
    postMessage({ id, data: bytes }, [bytes]);
}

// A quiet socket's first frame goes at once; in a stream, the frames of
// one display frame go together.
function received(id, entry, data) {
    if (!(data instanceof ArrayBuffer)) data = new TextEncoder().encode(String(data)).buffer;
    entry.chunks.push(data);
    entry.size += data.byteLength;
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
    const entry = { socket, chunks: [], size: 0, timer: null, sentAt: -Infinity };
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
