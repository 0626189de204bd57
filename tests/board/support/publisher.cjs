// SPDX-License-Identifier: GPL-3.0-or-later
// Stations for the tests: MQTT.js in Node on the broker's plain listener,
// publishing retained messages as the program does (or anything else).
'use strict';
const mqtt = require('mqtt');

async function connectPublisher(port, login = {}) {
    const client = await mqtt.connectAsync(`mqtt://127.0.0.1:${port}`, {
        protocolVersion: 4,
        reconnectPeriod: 300,
        connectTimeout: 5000,
        ...login,
    });
    return {
        client,
        // An object goes as JSON; a string or a Buffer as it is.
        send(topic, payload, { retain = true, qos = 1 } = {}) {
            const body = typeof payload === 'string' || Buffer.isBuffer(payload) ? payload : JSON.stringify(payload);
            return client.publishAsync(topic, body, { retain, qos });
        },
        close: () => client.endAsync(true),
    };
}

let seq = 0;
// The program's weight message.
function weight(text, value, unit = 'kg') {
    return { weight: value, text, unit, time: new Date().toISOString(), seq: ++seq };
}

function state(port, open) {
    return { online: true, port, open };
}

const OFFLINE = { online: false };

module.exports = { connectPublisher, weight, state, OFFLINE };
