// SPDX-License-Identifier: GPL-3.0-or-later
// The plant board: every station's weight and link state, as the stations
// publish them to the MQTT broker, one tile per station. It only subscribes.
//
// Anyone who may publish on the broker can send anything under these topics,
// so whatever comes from the network is text (textContent, never markup),
// each field is checked for its type and cut to a size, and what the page
// keeps is bounded: stations, trend points, the names it only counts.
(function () {
    'use strict';

    const LIMITS = {
        trackedStations: 5000,   // more are counted, not kept
        shownTiles: 500,         // the rest are counted; the filter narrows
        countedNames: 100000,    // distinct untracked names counted exactly
        nameChars: 200,          // a longer station name is not a station
        textChars: 32,           // a weight text is a dozen characters
        unitChars: 16,
        portChars: 64,
        payloadBytes: 16384,     // a message is a hundred bytes
        trendPoints: 300,
        trendSpanMs: 5 * 60 * 1000,
        silentAfterMs: 6000,     // a reading station sends at least every 5 s
    };
    const RECONNECT_MS = 1000;
    // CONNACK return codes (MQTT 3.1.1) and reason codes (MQTT 5) that say
    // the broker wants other credentials, not another try.
    const LOGIN_REFUSED = new Set([4, 5, 134, 135]);

    const $ = (id) => document.getElementById(id);
    const ui = {
        connection: $('connection'),
        online: $('count-online'),
        offline: $('count-offline'),
        silent: $('count-silent'),
        filter: $('filter'),
        login: $('login'),
        loginMessage: $('login-message'),
        loginUser: $('login-user'),
        loginPassword: $('login-password'),
        board: $('board'),
        notes: $('notes'),
        tiles: $('tiles'),
        empty: $('empty'),
        detail: $('detail'),
        back: $('back'),
        detailName: $('detail-name'),
        detailText: $('detail-text'),
        detailUnit: $('detail-unit'),
        detailState: $('detail-state'),
        detailTrend: $('detail-trend'),
    };

    // ---- Text from the network ------------------------------------------

    // Control characters and the ones that turn the text direction: shown as
    // the replacement character, so a name cannot hide or reorder text.
    const UNSAFE_CHARS = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
    const decoder = new TextDecoder('utf-8'); // invalid bytes become U+FFFD

    function clip(text, max) {
        const clean = text.replace(UNSAFE_CHARS, '\ufffd');
        if (clean.length <= max) return clean;
        let cut = clean.slice(0, max - 1);
        if (/[\ud800-\udbff]$/.test(cut)) cut = cut.slice(0, -1);
        return cut + '\u2026';
    }

    // The JSON object of a message, or the reason it has none.
    function readPayload(bytes) {
        if (bytes.length > LIMITS.payloadBytes) return { problem: 'message too large' };
        let value;
        try {
            value = JSON.parse(decoder.decode(bytes));
        } catch {
            return { problem: 'message not JSON' };
        }
        if (value === null || typeof value !== 'object' || Array.isArray(value))
            return { problem: 'message not understood' };
        return { value };
    }

    function readWeight(value) {
        if (typeof value.text !== 'string') return null;
        return {
            text: clip(value.text, LIMITS.textChars),
            unit: typeof value.unit === 'string' ? clip(value.unit, LIMITS.unitChars) : '',
            weight: typeof value.weight === 'number' && Number.isFinite(value.weight) ? value.weight : null,
        };
    }

    function readState(value) {
        if (typeof value.online !== 'boolean') return null;
        if (!value.online) return { online: false, port: '', open: false };
        return {
            online: true,
            port: typeof value.port === 'string' ? clip(value.port, LIMITS.portChars) : '',
            open: value.open === true,
        };
    }

    // ---- Where it connects -----------------------------------------------

    const params = new URLSearchParams(location.search);

    function chosenTopic() {
        const topic = params.get('topic') ?? 'scale-display';
        const usable = topic !== '' && topic.length <= LIMITS.nameChars && !/[+#\u0000]/.test(topic);
        return usable ? topic : null;
    }

    // ws:// or wss:// to the broker that served the page, or the one named.
    function chosenBroker() {
        const given = params.get('broker');
        if (given === null) {
            if (location.protocol !== 'http:' && location.protocol !== 'https:') return null;
            return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/';
        }
        let url;
        try {
            url = new URL(given);
        } catch {
            return null;
        }
        // A password does not belong in an address others see.
        if ((url.protocol !== 'ws:' && url.protocol !== 'wss:') || url.username || url.password) return null;
        return url.href;
    }

    // ---- The stations ----------------------------------------------------

    const stations = new Map();
    const untracked = { hashes: new Set(), more: false };
    let sorted = [];
    let orderChanged = true;
    const collator = new Intl.Collator(undefined, { numeric: true });

    function newStation(name) {
        return {
            name,
            label: clip(name, LIMITS.nameChars),
            text: null, unit: '', weightAt: null, textSince: null,
            online: null, port: '', open: false, openSince: null,
            trend: [], problem: '', tile: null,
        };
    }

    // Untracked names are counted by a number each, not kept: two 32-bit
    // multiplicative hashes in the 53 bits a number holds exactly, so that
    // thousands of names count right.
    function hash(text) {
        let a = 0x811c9dc5, b = 0x2c9277b5;
        for (let i = 0; i < text.length; i++) {
            a = Math.imul(a ^ text.charCodeAt(i), 0x01000193);
            b = Math.imul(b ^ text.charCodeAt(i), 0x5bd1e995);
        }
        return (a >>> 0) * 0x200000 + (b >>> 11);
    }

    function stationNamed(name) {
        let station = stations.get(name);
        if (station) return station;
        if (stations.size >= LIMITS.trackedStations) {
            if (untracked.hashes.size < LIMITS.countedNames) untracked.hashes.add(hash(name));
            else untracked.more = true;
            notesChanged = true;
            return null;
        }
        station = newStation(name);
        stations.set(name, station);
        orderChanged = true;
        return station;
    }

    function addTrendPoint(station, at, weight) {
        const trend = station.trend;
        trend.push(at, weight);
        while (trend.length > 2 * LIMITS.trendPoints || (trend.length > 2 && at - trend[0] > LIMITS.trendSpanMs))
            trend.splice(0, 2);
    }

    function applyWeight(station, payload, now) {
        const reading = payload.value && readWeight(payload.value);
        if (!reading) {
            station.problem = payload.problem || 'weight not understood';
            return;
        }
        station.problem = '';
        // A silent station heard again is counted again at once.
        if (silentFor(station, now)) countsChanged = true;
        if (reading.text !== station.text) station.textSince = now;
        station.text = reading.text;
        station.unit = reading.unit;
        station.weightAt = now;
        if (reading.weight !== null) addTrendPoint(station, now, reading.weight);
    }

    function applyState(station, payload, now) {
        const state = payload.value && readState(payload.value);
        if (!state) {
            station.problem = payload.problem || 'state not understood';
            return;
        }
        station.problem = '';
        if (state.open && !(station.online && station.open)) station.openSince = now;
        if (state.online !== station.online || state.open !== station.open) countsChanged = true;
        station.online = state.online;
        station.port = state.port;
        station.open = state.open;
    }

    // A station whose port is open but that sent no reading for a while.
    function silentFor(station, now) {
        if (!station.online || !station.open) return 0;
        const since = Math.max(station.weightAt ?? -Infinity, station.openSince ?? -Infinity);
        const quiet = now - since;
        return quiet > LIMITS.silentAfterMs ? quiet : 0;
    }

    function duration(ms) {
        const s = Math.floor(ms / 1000);
        if (s < 60) return s + ' s';
        if (s < 3600) return Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
        return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
    }

    // What a tile says under the weight: the link, and the reading's age.
    function describe(station, now) {
        let link;
        if (station.online === null) link = 'state unknown';
        else if (!station.online) link = 'offline';
        else link = (station.port || 'port') + (station.open ? ' open' : ' closed');
        const silent = silentFor(station, now);
        let age = '';
        if (silent) age = 'no reading for ' + duration(silent);
        else if (station.text !== null && station.online !== false && (station.online === null || station.open))
            age = 'steady ' + duration(now - station.textSince);
        const look = station.online === null ? 'unknown' : !station.online ? 'offline'
            : !station.open ? 'closed' : silent ? 'silent' : 'live';
        return { link, age, look };
    }

    function filterOf(text) {
        const wanted = text.trim().toLocaleLowerCase();
        return (station) => wanted === '' || station.name.toLocaleLowerCase().includes(wanted);
    }

    // ---- Drawing, one batch per animation frame --------------------------

    const changed = new Set();
    let notesChanged = true;
    let countsChanged = true;
    let frameAsked = false;
    let shown = [];
    let matching = 0;
    let detailStation = null;

    function redraw(station) {
        if (station) changed.add(station);
        if (!frameAsked) {
            frameAsked = true;
            requestAnimationFrame(drawFrame);
        }
    }

    const onScreen = new IntersectionObserver((entries) => {
        for (const entry of entries) {
            const tile = entry.target.boardTile;
            tile.onScreen = entry.isIntersecting;
            trendDrawn.delete(tile.trend);
            if (tile.onScreen) redraw(tile.station);
        }
    });

    // The trends' sizes in device pixels, as the last layout left them: read
    // here, after layout, so that drawing one never makes the page lay
    // itself out again in the middle of a frame's writes.
    const trendSizes = new WeakMap();
    const trendSized = new ResizeObserver((entries) => {
        const ratio = window.devicePixelRatio || 1;
        for (const entry of entries) {
            const box = entry.devicePixelContentBoxSize?.[0];
            trendDrawn.delete(entry.target);
            trendSizes.set(entry.target, box
                ? { width: box.inlineSize, height: box.blockSize }
                : { width: Math.round(entry.contentRect.width * ratio), height: Math.round(entry.contentRect.height * ratio) });
            const tile = entry.target.closest('.tile')?.boardTile;
            if (tile) redraw(tile.station);
            else if (entry.target === ui.detailTrend) redraw();
        }
    });
    trendSized.observe(ui.detailTrend);

    function makeTile(station) {
        const item = document.createElement('li');
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'tile';
        const part = (tag, className) => {
            const element = document.createElement(tag);
            element.className = className;
            return element;
        };
        const name = part('span', 'name');
        const reading = part('span', 'reading');
        const text = part('span', 'text');
        const unit = part('span', 'unit');
        reading.append(text, unit);
        const state = part('span', 'state');
        const link = part('span', 'link');
        const age = part('span', 'age');
        const problem = part('span', 'problem');
        state.append(link, age, problem);
        const trend = part('canvas', 'trend');
        trend.setAttribute('aria-hidden', 'true');
        button.append(name, reading, state, trend);
        item.append(button);
        name.textContent = station.label;
        const tile = { item, button, text, unit, link, age, problem, trend, station, onScreen: false };
        button.boardTile = tile;
        button.addEventListener('click', () => openDetail(station));
        onScreen.observe(button);
        trendSized.observe(trend);
        return tile;
    }

    function setText(element, text) {
        if (element.textContent !== text) element.textContent = text;
    }

    function drawTile(tile, now) {
        const station = tile.station;
        const { link, age, look } = describe(station, now);
        setText(tile.text, station.text ?? '–');
        setText(tile.unit, station.unit);
        setText(tile.link, link);
        setText(tile.age, age);
        setText(tile.problem, station.problem);
        const className = 'tile ' + look;
        if (tile.button.className !== className) tile.button.className = className;
        const words = station.label + ': ' + [station.text === null ? 'no weight yet' : station.text + ' ' + station.unit,
            link, age, station.problem].filter(Boolean).join(', ');
        if (tile.button.getAttribute('aria-label') !== words) tile.button.setAttribute('aria-label', words);
        if (tile.onScreen) drawTrend(tile.trend, station, now);
    }

    // The tiles in name order, at most LIMITS.shownTiles of them, each moved
    // only when out of place so that the focused one keeps its focus.
    function placeTiles() {
        if (orderChanged) {
            sorted = Array.from(stations.values()).sort((a, b) => collator.compare(a.name, b.name) || (a.name < b.name ? -1 : 1));
            orderChanged = false;
        }
        const wanted = sorted.filter(filterOf(ui.filter.value));
        matching = wanted.length;
        const next = wanted.slice(0, LIMITS.shownTiles);
        const keep = new Set(next);
        for (const station of shown) {
            if (!keep.has(station) && station.tile) {
                onScreen.unobserve(station.tile.button);
                trendSized.unobserve(station.tile.trend);
                station.tile.item.remove();
                station.tile = null;
            }
        }
        next.forEach((station, index) => {
            if (!station.tile) {
                station.tile = makeTile(station);
                changed.add(station);
            }
            const at = ui.tiles.children[index];
            if (at !== station.tile.item) ui.tiles.insertBefore(station.tile.item, at ?? null);
        });
        shown = next;
        notesChanged = true;
    }

    function drawNotes() {
        const notes = [];
        const left = matching - shown.length;
        if (left > 0) notes.push(`${left.toLocaleString()} more stations not shown: narrow the filter.`);
        const counted = untracked.hashes.size;
        if (counted > 0)
            notes.push(`${untracked.more ? 'Over ' : ''}${counted.toLocaleString()} stations beyond the first ${LIMITS.trackedStations.toLocaleString()} not followed.`);
        setText(ui.notes, notes.join(' '));
        ui.empty.hidden = stations.size > 0;
    }

    function drawCounts(now) {
        let online = 0, offline = 0, silent = 0;
        for (const station of stations.values()) {
            if (station.online === true) online++;
            else if (station.online === false) offline++;
            if (silentFor(station, now)) silent++;
        }
        setText(ui.online, online + ' online');
        setText(ui.offline, offline + ' offline');
        setText(ui.silent, silent + ' silent');
    }

    // A trend's five minutes are some 600 px wide, half a second a pixel:
    // drawn again at most each second (the ages' tick), not with every
    // reading; at once when it comes into view, changes size or station.
    const TREND_EVERY_MS = 900;
    const trendDrawn = new WeakMap();

    function drawTrend(canvas, station, now) {
        const last = trendDrawn.get(canvas);
        if (last && last.station === station && now - last.at < TREND_EVERY_MS) return;
        trendDrawn.set(canvas, { station, at: now });
        const ratio = window.devicePixelRatio || 1;
        const { width, height } = trendSizes.get(canvas) ?? { width: 0, height: 0 };
        if (!width || !height) return;
        if (canvas.width !== width) canvas.width = width;
        if (canvas.height !== height) canvas.height = height;
        const context = canvas.getContext('2d');
        context.clearRect(0, 0, width, height);
        const trend = station.trend;
        if (trend.length < 2) return;
        let low = Infinity, high = -Infinity;
        for (let i = 1; i < trend.length; i += 2) {
            low = Math.min(low, trend[i]);
            high = Math.max(high, trend[i]);
        }
        if (high === low) { high += 1; low -= 1; }
        const pad = 2 * ratio;
        const x = (at) => width - ((now - at) / LIMITS.trendSpanMs) * width;
        const y = (weight) => pad + (1 - (weight - low) / (high - low)) * (height - 2 * pad);
        context.strokeStyle = trendColour;
        context.lineWidth = 2 * ratio;
        context.beginPath();
        // A weight holds until the next one: steps, not slopes.
        context.moveTo(x(trend[0]), y(trend[1]));
        for (let i = 2; i < trend.length; i += 2) {
            context.lineTo(x(trend[i]), y(trend[i - 1]));
            context.lineTo(x(trend[i]), y(trend[i + 1]));
        }
        const end = silentFor(station, now) || station.online === false ? trend[trend.length - 2] : now;
        context.lineTo(x(end), y(trend[trend.length - 1]));
        context.stroke();
    }
    const trendColour = getComputedStyle(document.documentElement).getPropertyValue('--trend').trim() || '#7cc4ff';

    function drawDetail(now) {
        const station = detailStation;
        const { link, age } = describe(station, now);
        setText(ui.detailName, station.label);
        setText(ui.detailText, station.text ?? '–');
        setText(ui.detailUnit, station.unit);
        setText(ui.detailState, [link, age, station.problem].filter(Boolean).join(' · '));
        drawTrend(ui.detailTrend, station, now);
    }

    function drawFrame() {
        frameAsked = false;
        const now = performance.now();
        if (orderChanged || filterChanged) {
            filterChanged = false;
            placeTiles();
        }
        for (const station of changed) if (station.tile) drawTile(station.tile, now);
        changed.clear();
        if (notesChanged) {
            notesChanged = false;
            drawNotes();
        }
        // Counting goes over every station: on a change, and with the ages
        // each second, so that the header and the tiles agree.
        if (countsChanged) {
            countsChanged = false;
            drawCounts(now);
        }
        if (detailStation) drawDetail(now);
    }

    // The ages ("steady 12 s", "no reading for 8 s") and the trends move on
    // by themselves: on the tiles on screen, each second; the others when
    // they come into view. The counts follow all stations.
    setInterval(() => {
        for (const station of shown) if (station.tile.onScreen) changed.add(station);
        countsChanged = true;
        redraw();
    }, 1000);

    let filterChanged = false;
    ui.filter.addEventListener('input', () => {
        filterChanged = true;
        redraw();
    });

    // ---- One station large -----------------------------------------------

    function openDetail(station) {
        detailStation = station;
        ui.board.hidden = true;
        ui.detail.hidden = false;
        drawDetail(performance.now());
        ui.back.focus();
    }

    function closeDetail() {
        if (!detailStation) return;
        const station = detailStation;
        detailStation = null;
        ui.detail.hidden = true;
        ui.board.hidden = false;
        if (station.tile) station.tile.button.focus();
        redraw();
    }

    ui.back.addEventListener('click', closeDetail);
    document.addEventListener('keydown', (event) => {
        if (event.key === 'Escape' && detailStation) {
            event.preventDefault();
            closeDetail();
        }
    });

    // ---- The sockets, read off the main thread ---------------------------

    // A WebSocket as the MQTT client uses one, whose frames a worker reads
    // (board-socket.js) and hands over in batches. Without the worker the
    // client opens its own.
    const relay = (() => {
        let worker;
        try {
            // Trusted Types let this one script, and nothing else, be a worker.
            const policy = window.trustedTypes && trustedTypes.createPolicy('board-socket', {
                createScriptURL: (url) => {
                    if (url !== 'board-socket.js') throw new TypeError('not the board\'s socket script');
                    return url;
                },
            });
            worker = new Worker(policy ? policy.createScriptURL('board-socket.js') : 'board-socket.js');
        } catch {
            return null;
        }
        const sockets = new Map();
        let lastId = 0;
        let broken = false;
        worker.onmessage = ({ data: note }) => {
            const socket = sockets.get(note.id);
            if (!socket) return;
            if (note.bytes) {
                // As a WebSocket does: nothing more once the client closed it.
                if (socket.readyState !== 1) return;
                if (note.bytes.byteLength) socket.dispatch('message', { data: note.bytes });
                const payload = new Uint8Array(note.payload);
                let from = 0;
                note.topics.forEach((name, i) => {
                    socket.published(name, payload.subarray(from, note.ends[i]));
                    from = note.ends[i];
                });
            } else if (note.event === 'open') {
                socket.readyState = 1;
                socket.dispatch('open', {});
            } else if (note.event === 'error') socket.dispatch('error', {});
            else if (note.event === 'close') {
                sockets.delete(note.id);
                socket.readyState = 3;
                socket.dispatch('close', { code: 1006, reason: '', wasClean: false });
            }
        };
        // A worker that did not start: its sockets fail, the next ones are the page's own.
        worker.onerror = () => {
            broken = true;
            worker.terminate(); // and with it any socket it still holds
            for (const [id, socket] of sockets) {
                sockets.delete(id);
                socket.readyState = 3;
                socket.dispatch('error', {});
                socket.dispatch('close', { code: 1006, reason: '', wasClean: false });
            }
        };

        class RelayedSocket {
            // published(topic, payload): where the QoS 0 messages go.
            constructor(url, protocols, published) {
                this.id = ++lastId;
                this.published = published;
                this.url = url;
                this.readyState = 0;
                this.binaryType = 'arraybuffer';
                this.bufferedAmount = 0;
                this.listeners = { open: [], message: [], error: [], close: [] };
                sockets.set(this.id, this);
                worker.postMessage({ open: this.id, url, protocols });
            }
            addEventListener(type, listener) {
                this.listeners[type]?.push(listener);
            }
            removeEventListener(type, listener) {
                const list = this.listeners[type];
                if (list && list.includes(listener)) list.splice(list.indexOf(listener), 1);
            }
            dispatch(type, event) {
                for (const listener of [...this.listeners[type]]) listener.call(this, event);
            }
            send(chunk) {
                if (this.readyState === 0) throw new DOMException('Still connecting', 'InvalidStateError');
                if (this.readyState !== 1) return;
                // The client's bytes may be a view into a larger buffer: a copy of its own goes.
                const bytes = typeof chunk === 'string' ? new TextEncoder().encode(chunk) : new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength).slice();
                worker.postMessage({ send: this.id, data: bytes.buffer }, [bytes.buffer]);
            }
            close() {
                if (this.readyState >= 2) return;
                this.readyState = 2;
                worker.postMessage({ close: this.id });
            }
        }
        Object.assign(RelayedSocket.prototype, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });

        return (published) => (url, protocols) => (broken ? new WebSocket(url, protocols) : new RelayedSocket(url, protocols, published));
    })();

    // ---- The broker ------------------------------------------------------

    function showConnection(text, look) {
        setText(ui.connection, text);
        ui.connection.className = 'connection ' + look;
    }

    function connect(topic, broker, login) {
        const prefix = topic.split('/');
        const client = mqtt.connect(broker, {
            protocolVersion: 4,
            clean: true,
            // Timers of the page itself: the client's own run in a worker
            // made from a blob, which the Content-Security-Policy forbids.
            // A hidden page's timers may fire once a minute only; the
            // broker waits 1.5 keep-alives.
            timerVariant: 'native',
            keepalive: 60,
            connectTimeout: 10000,
            reconnectPeriod: RECONNECT_MS,
            reconnectOnConnackError: true,
            resubscribe: false,
            username: login ? login.user : undefined,
            password: login ? login.password : undefined,
            // The weights, QoS 0, straight from the worker; the states, QoS 1,
            // through the client, which acknowledges them.
            ...(relay ? { createWebsocket: relay(received) } : {}),
        });
        let everConnected = false;
        showConnection('Connecting to ' + broker + '…', 'connecting');

        client.on('connect', () => {
            everConnected = true;
            showConnection('Connected to ' + broker, 'connected');
            client.subscribe([topic + '/+/weight', topic + '/+/state'], { qos: 1 });
        });
        client.on('reconnect', () => {
            showConnection(everConnected ? 'Connection lost, retrying…' : 'No broker at ' + broker + ', retrying…', 'lost');
        });
        client.on('close', () => {
            if (everConnected && !client.disconnecting && !client.disconnected)
                showConnection('Connection lost, retrying…', 'lost');
        });
        client.on('error', (error) => {
            if (!LOGIN_REFUSED.has(error && error.code)) return; // the next try follows by itself
            client.end(true);
            askLogin(topic, broker, login ? 'The broker refused this user or password.' : 'The broker asks for a login.');
        });
        client.on('message', (name, payload) => received(name, payload));

        function received(name, payload) {
            // Only <topic>/<station>/weight|state: the subscriptions say so,
            // and a broker's word is not taken for it.
            const levels = name.split('/');
            if (levels.length !== prefix.length + 2 || prefix.some((level, i) => levels[i] !== level)) return;
            const kind = levels[levels.length - 1];
            const stationName = levels[prefix.length];
            if ((kind !== 'weight' && kind !== 'state') || stationName === '' || stationName.length > LIMITS.nameChars)
                return;
            const station = stationNamed(stationName);
            if (!station) {
                redraw();
                return;
            }
            const now = performance.now();
            const read = readPayload(payload);
            if (kind === 'weight') applyWeight(station, read, now);
            else applyState(station, read, now);
            redraw(station);
        }
    }

    // The password lives only in this page's memory, for the client's own
    // reconnects: never in the address, never in storage.
    function askLogin(topic, broker, message) {
        showConnection('Login needed', 'refused');
        setText(ui.loginMessage, message);
        ui.loginPassword.value = '';
        ui.login.hidden = false;
        (ui.loginUser.value ? ui.loginPassword : ui.loginUser).focus();
        ui.login.onsubmit = (event) => {
            event.preventDefault();
            const login = { user: ui.loginUser.value, password: ui.loginPassword.value };
            ui.loginPassword.value = '';
            ui.login.hidden = true;
            connect(topic, broker, login);
        };
    }

    const topic = chosenTopic();
    const broker = chosenBroker();
    if (topic === null) showConnection('The topic in the address is not usable (no +, # or empty topic).', 'refused');
    else if (broker === null) showConnection('No broker: give ?broker=ws://host:port/ in the address.', 'refused');
    else if (typeof mqtt === 'undefined') showConnection('The MQTT client (vendor/mqtt.min.js) did not load.', 'refused');
    else connect(topic, broker, null);
    redraw();
})();
