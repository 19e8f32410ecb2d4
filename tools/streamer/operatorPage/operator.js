// The operator page of `streamer serve`: every channel's status, kept live from the service's
// event stream, its controls, and the as-run record of one channel. Talks only to the service
// that served it; nothing is fetched from anywhere else.
'use strict';

(() => {
  const TOKEN_KEY = 'streamer.operator.token';
  const REQUEST_TIMEOUT_MS = 10000;
  const HEALTH_INTERVAL_MS = 2000;
  const HEALTH_TIMEOUT_MS = 4000;
  const REFRESH_INTERVAL_MS = 5000;
  const POLL_INTERVAL_MS = 2000;
  const RECONNECT_FIRST_MS = 500;
  const RECONNECT_MAX_MS = 4000;
  const BACK_MARK_MS = 10000;
  const STOP_CONFIRM_MS = 4000;
  const RENDER_DELAY_MS = 30;
  const ASRUN_FOLLOW_DELAY_MS = 400;
  // Lateness runs from a module's slot to the end of its hand-over, so a paced MPEG-2 module is
  // always some hundred ms late; later than a whole module period means the schedule slipped.
  const LATE_BAD_MS = 2000;
  // Event names a service may give its server-sent events; unnamed ones arrive as "message".
  const EVENT_NAMES = ['message', 'status', 'state', 'module', 'module_on_air', 'onair', 'asrun',
    'channel', 'channels', 'snapshot', 'play_ended', 'ended', 'failure'];
  const ASRUN_COLUMNS = ['id', 'playtime', 'module', 'kind', 'trigger', 'due_utc', 'sent_utc',
    'live_data'];

  const $ = (id) => document.getElementById(id);
  const channels = new Map();  // name -> { status, card, fields, answer, ... }

  // ---------------------------------------------------------------------------------------------
  // Small helpers

  function nowUtcText() {
    return new Date().toISOString().slice(11, 19);
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function firstDefined(...values) {
    for (const value of values) if (value !== undefined && value !== null) return value;
    return undefined;
  }

  // The time part of an ISO 8601 UTC text ("09:12:09.123"); the text itself when it is not one.
  function timeOfDay(iso) {
    const match = /T(\d\d:\d\d:\d\d(?:\.\d+)?)/.exec(text(iso));
    return match ? match[1] : text(iso);
  }

  // What the operator typed into a number field goes to the service as typed: a JSON number when
  // it is one, the text otherwise, so the service and not the page judges it.
  const JSON_NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][-+]?\d+)?$/;
  class RawNumber {
    constructor(literal) { this.literal = literal; }
  }
  function typedNumber(input) {
    const typed = input.value.trim();
    return JSON_NUMBER.test(typed) ? new RawNumber(typed) : typed;
  }
  function toJson(body) {
    const parts = Object.entries(body).map(([key, value]) =>
      JSON.stringify(key) + ':' + (value instanceof RawNumber ? value.literal : JSON.stringify(value)));
    return '{' + parts.join(',') + '}';
  }

  // ---------------------------------------------------------------------------------------------
  // The token: asked for when the service first refuses a command, kept for this tab's session.

  let memoryToken = '';
  let pendingTokenQuestion = null;

  function storedToken() {
    try {
      return sessionStorage.getItem(TOKEN_KEY) || '';
    } catch (_) {
      return memoryToken;
    }
  }

  function storeToken(token) {
    memoryToken = token;
    try {
      if (token) sessionStorage.setItem(TOKEN_KEY, token);
      else sessionStorage.removeItem(TOKEN_KEY);
    } catch (_) { /* storage refused: the token lives in memory only */ }
    $('token-forget').hidden = !token;
  }

  // Resolves to the token the operator gives, or null when they cancel. One question at a time,
  // shared by every command that met the refusal.
  function askToken(reason, refused) {
    if (pendingTokenQuestion) return pendingTokenQuestion;
    const dialog = $('token-dialog');
    const input = $('token-input');
    const reasonLine = $('token-reason');
    reasonLine.textContent = reason;
    reasonLine.classList.toggle('bad', refused);
    input.value = '';
    pendingTokenQuestion = new Promise((resolve) => {
      const finish = (token) => {
        $('token-form').removeEventListener('submit', onSubmit);
        $('token-cancel').removeEventListener('click', onCancel);
        dialog.removeEventListener('cancel', onCancel);
        if (dialog.open) dialog.close();
        pendingTokenQuestion = null;
        resolve(token);
      };
      const onSubmit = (event) => {
        event.preventDefault();
        const token = input.value.trim();
        if (!token) return;
        storeToken(token);
        finish(token);
      };
      const onCancel = (event) => {
        event.preventDefault();
        finish(null);
      };
      $('token-form').addEventListener('submit', onSubmit);
      $('token-cancel').addEventListener('click', onCancel);
      dialog.addEventListener('cancel', onCancel);
    });
    dialog.showModal();
    input.focus();
    return pendingTokenQuestion;
  }

  // ---------------------------------------------------------------------------------------------
  // Requests

  class NoAnswer extends Error {}

  // One request; resolves to { status, ok, data, error } for any HTTP answer and throws NoAnswer
  // when the service did not answer at all.
  async function request(method, path, body, timeoutMs = REQUEST_TIMEOUT_MS) {
    const headers = { Accept: 'application/json' };
    const init = { method, headers, cache: 'no-store', credentials: 'same-origin' };
    if (method === 'POST') {
      headers['Content-Type'] = 'application/json';
      init.body = body === undefined ? '{}' : toJson(body);
      const token = storedToken();
      if (token) headers.Authorization = 'Bearer ' + token;
    }
    const abort = new AbortController();
    init.signal = abort.signal;
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    let response;
    let raw;
    try {
      response = await fetch(path, init);
      raw = await response.text();
    } catch (failure) {
      throw new NoAnswer(failure && failure.name === 'AbortError'
        ? `no answer within ${timeoutMs / 1000} s` : 'no answer from the service');
    } finally {
      clearTimeout(timer);
    }
    let data = null;
    try {
      data = raw ? JSON.parse(raw) : null;
    } catch (_) { /* not JSON: the text itself is the answer */ }
    let error = '';
    if (!response.ok) {
      error = isObject(data) && typeof data.error === 'string' ? data.error
        : (raw.trim().split('\n')[0] || response.statusText || 'failed');
    }
    return { status: response.status, ok: response.ok, data, error };
  }

  // A command: on 401 the operator is asked for the token and the command goes again with it.
  async function command(path, body) {
    let answer = await request('POST', path, body);
    while (answer.status === 401) {
      const hadToken = storedToken() !== '';
      if (hadToken) storeToken('');
      const token = await askToken(hadToken
        ? `The service refused the token: ${answer.error}`
        : 'The service asks for its access token to accept commands.', hadToken);
      if (token === null) {
        answer.error += ' (no token given)';
        return answer;
      }
      answer = await request('POST', path, body);
    }
    return answer;
  }

  async function get(path, timeoutMs) {
    try {
      const answer = await request('GET', path, undefined, timeoutMs);
      reachable(true);
      return answer;
    } catch (failure) {
      if (failure instanceof NoAnswer) reachable(false);
      throw failure;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The connection mark: the page has the service while its event stream is open and it answers.

  const link = {
    mark: 'connecting',   // connecting | online | lost | back
    eventsOpen: false,
    eventsFailed: false,  // the stream failed and has not opened again since
    answering: true,
    lostAt: 0,
    backTimer: 0,
  };

  function reachable(answering) {
    link.answering = answering;
    updateConnection();
  }

  function updateConnection() {
    const up = link.eventsOpen && link.answering;
    const down = link.eventsFailed || !link.answering;
    if (!up) {
      if (!down || link.mark === 'lost') return;
      clearTimeout(link.backTimer);
      link.lostAt = Date.now();
      showConnection('lost', `Service lost at ${nowUtcText()} UTC – reconnecting…`);
      document.body.classList.add('service-lost');
      return;
    }
    if (link.mark === 'online' || link.mark === 'back') return;
    document.body.classList.remove('service-lost');
    if (link.mark === 'lost') {
      const seconds = Math.round((Date.now() - link.lostAt) / 1000);
      showConnection('back', `Service back at ${nowUtcText()} UTC after ${seconds} s`);
      link.backTimer = setTimeout(() => showConnection('online', 'Connected'), BACK_MARK_MS);
    } else {
      showConnection('online', 'Connected');
    }
  }

  function showConnection(mark, message) {
    link.mark = mark;
    const element = $('connection');
    element.dataset.state = mark;
    $('connection-text').textContent = message;
  }

  // ---------------------------------------------------------------------------------------------
  // Channel cards

  function channelPath(name, action) {
    return `/api/channels/${encodeURIComponent(name)}` + (action ? `/${action}` : '');
  }

  // Channel names are [a-z0-9-], so "_" keeps a channel's ids apart from every other id.
  function elementId(name, part) {
    return part ? `ch_${name}_${part}` : `ch_${name}`;
  }

  function createEntry(name) {
    const card = $('channel-template').content.firstElementChild.cloneNode(true);
    card.dataset.channel = name;
    card.id = elementId(name);
    card.setAttribute('aria-label', `Channel ${name}`);
    const fields = {};
    for (const element of card.querySelectorAll('[data-field]')) fields[element.dataset.field] = element;
    const inputs = {};
    for (const element of card.querySelectorAll('[data-input]')) {
      inputs[element.dataset.input] = element;
      element.id = elementId(name, element.dataset.input);
    }
    for (const button of card.querySelectorAll('[data-action]')) {
      button.id = elementId(name, button.dataset.action);
      button.setAttribute('aria-describedby', elementId(name, 'answer'));
    }
    const answer = card.querySelector('[data-role="answer"]');
    answer.id = elementId(name, 'answer');
    const entry = { name, status: { name }, card, fields, inputs, answer, failureRow:
      card.querySelector('[data-row="failure"]'), lateness: null, refetchTimer: 0, stopTimer: 0 };
    card.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-action]');
      if (button && card.contains(button)) runAction(entry, button);
    });
    card.addEventListener('keydown', (event) => {
      // Enter in a field runs its group's command, as a form would.
      if (event.key !== 'Enter' || !event.target.matches('input[type="text"]')) return;
      const button = event.target.closest('fieldset').querySelector('button[data-action]');
      if (button) {
        event.preventDefault();
        runAction(entry, button);
      }
    });
    channels.set(name, entry);
    placeCard(entry);
    return entry;
  }

  // Cards stay in name order, whatever order the service lists or announces them in.
  function placeCard(entry) {
    const container = $('channels');
    const after = [...container.children].find((card) => card.dataset.channel > entry.name);
    container.insertBefore(entry.card, after || null);
  }

  function removeEntry(name) {
    const entry = channels.get(name);
    if (!entry) return;
    clearTimeout(entry.refetchTimer);
    entry.card.remove();
    channels.delete(name);
  }

  // The lateness of the last module in ms, from whatever the service gives for it.
  function latenessOf(status) {
    const module = isObject(status.last_module) ? status.last_module : {};
    const ms = firstDefined(module.lateness_ms, status.lateness_ms);
    if (typeof ms === 'number') return ms;
    const seconds = firstDefined(module.lateness_seconds, status.lateness_seconds);
    if (typeof seconds === 'number') return seconds * 1000;
    const due = Date.parse(text(firstDefined(module.due_utc, module.due)));
    const sent = Date.parse(text(firstDefined(module.sent_utc, module.sent)));
    if (Number.isFinite(due) && Number.isFinite(sent)) return sent - due;
    return null;
  }

  function failureOf(status) {
    return text(firstDefined(status.failure, status.last_failure, status.error, status.reason));
  }

  function render(entry) {
    const status = entry.status;
    const fields = entry.fields;
    const state = text(status.state) || 'UNKNOWN';
    entry.card.dataset.state = state;
    fields.name.textContent = entry.name;
    fields.state.textContent = state;
    fields.playtime.textContent = status.playtime === null || status.playtime === undefined
      ? '–' : String(status.playtime);
    fields.modules_on_air.textContent = String(firstDefined(status.modules_on_air, 0));
    const module = isObject(status.last_module) ? status.last_module : null;
    if (module) {
      const number = firstDefined(module.module, module.data_module);
      const kind = text(module.kind);
      fields.last_module.textContent = (number === undefined ? '–' : String(number)) +
        (kind ? ` ${kind}` : '');
      fields.last_trigger.textContent = text(module.trigger) || '–';
      const sent = text(firstDefined(module.sent_utc, module.sent));
      fields.last_sent.textContent = sent ? timeOfDay(sent) : '–';
      fields.last_sent.title = sent;
    } else {
      fields.last_module.textContent = '–';
      fields.last_trigger.textContent = '–';
      fields.last_sent.textContent = '–';
      fields.last_sent.title = '';
    }
    const lateness = latenessOf(status);
    fields.lateness.textContent = lateness === null ? '–' : `${Math.round(lateness)} ms`;
    fields.lateness.classList.toggle('bad', lateness !== null && lateness >= LATE_BAD_MS);
    const errors = Number(firstDefined(status.send_errors, 0));
    fields.send_errors.textContent = String(firstDefined(status.send_errors, 0));
    fields.send_errors.classList.toggle('bad', errors > 0);
    const backend = text(status.backend);
    const output = text(status.output) || (isObject(status.output) ? JSON.stringify(status.output) : '');
    fields.output.textContent = [backend, output].filter(Boolean).join(' → ') || '–';
    const failure = failureOf(status);
    fields.failure.textContent = failure;
    entry.failureRow.hidden = !failure;
  }

  const dirty = new Set();
  let renderTimer = 0;
  function scheduleRender(entry) {
    dirty.add(entry);
    if (!renderTimer) renderTimer = setTimeout(renderDirty, RENDER_DELAY_MS);
  }
  function renderDirty() {
    renderTimer = 0;
    for (const entry of dirty) if (channels.get(entry.name) === entry) render(entry);
    dirty.clear();
  }

  function upsertStatus(status) {
    const name = text(status.name);
    if (!name) return null;
    const entry = channels.get(name) || createEntry(name);
    entry.status = keepWhatStatusLacks(entry.status, Object.assign({}, status));
    scheduleRender(entry);
    return entry;
  }

  // A status read names less than the events did: the due time (so the lateness) of the module
  // still shown, and why the last play failed while the channel stays stopped.
  function keepWhatStatusLacks(before, after) {
    const old = before.last_module;
    const now = after.last_module;
    if (isObject(old) && isObject(now) && old.module === now.module && old.sent_utc === now.sent_utc) {
      after.last_module = Object.assign({}, old, now);
    }
    if (!failureOf(after) && failureOf(before) && after.state === 'STOPPED') after.failure = failureOf(before);
    return after;
  }

  function showChannelList(list) {
    const seen = new Set();
    for (const status of list) {
      if (!isObject(status)) continue;
      const entry = upsertStatus(status);
      if (entry) seen.add(entry.name);
    }
    for (const name of [...channels.keys()]) if (!seen.has(name)) removeEntry(name);
    updateChannelSummary();
  }

  function updateChannelSummary() {
    const count = channels.size;
    $('channel-count').textContent = count === 1 ? '1 channel' : `${count} channels`;
    $('no-channels').hidden = count !== 0 || link.mark === 'connecting';
    updateAsRunChoices();
  }

  let refreshing = null;
  function refreshAll() {
    if (refreshing) return refreshing;
    refreshing = (async () => {
      try {
        const answer = await get('/api/channels');
        if (answer.ok && isObject(answer.data) && Array.isArray(answer.data.channels)) {
          showChannelList(answer.data.channels);
        }
      } catch (_) { /* the connection mark says it */ } finally {
        refreshing = null;
      }
    })();
    return refreshing;
  }

  let refreshAllTimer = 0;
  function scheduleRefreshAll() {
    if (!refreshAllTimer) refreshAllTimer = setTimeout(() => { refreshAllTimer = 0; refreshAll(); }, 100);
  }

  async function refreshOne(entry) {
    try {
      const answer = await get(channelPath(entry.name));
      if (answer.status === 404) {
        removeEntry(entry.name);
        updateChannelSummary();
      } else if (answer.ok && isObject(answer.data)) {
        upsertStatus(Object.assign({ name: entry.name }, answer.data));
      }
    } catch (_) { /* the connection mark says it */ }
  }

  function scheduleRefreshOne(entry) {
    if (entry.refetchTimer) return;
    entry.refetchTimer = setTimeout(() => { entry.refetchTimer = 0; refreshOne(entry); }, 150);
  }

  // ---------------------------------------------------------------------------------------------
  // Commands

  function showAnswer(element, label, answer) {
    element.dataset.status = String(answer.status);
    element.dataset.ok = String(answer.ok);
    element.textContent = `${nowUtcText()} ${label}: ` +
      (answer.ok ? `${answer.status} OK` : `${answer.status} ${answer.error}`);
  }

  function showNoAnswer(element, label, message) {
    element.dataset.status = '0';
    element.dataset.ok = 'false';
    element.textContent = `${nowUtcText()} ${label}: ${message}`;
  }

  function commandBody(entry, action) {
    const inputs = entry.inputs;
    switch (action) {
      case 'play':
        return { dir: inputs.dir.value.trim(), playtime: typedNumber(inputs.playtime),
          start_paused: inputs.start_paused.checked };
      case 'skip':
        return { ms: typedNumber(inputs.skip_ms) };
      case 'live-pause': {
        const body = { hide: inputs.live_hide.checked };
        if (inputs.live_ms.value.trim() !== '') body.ms = typedNumber(inputs.live_ms);
        return body;
      }
      case 'live-data':
        return { dir: inputs.live_dir.value.trim(), base: inputs.live_base.value.trim() };
      default:
        return {};
    }
  }

  // Stop takes a second click within a few seconds: a stray click must not take a channel off air.
  function armStop(entry, button) {
    if (button.classList.contains('armed')) {
      clearTimeout(entry.stopTimer);
      button.classList.remove('armed');
      button.textContent = 'Stop';
      return true;
    }
    button.classList.add('armed');
    button.textContent = 'Confirm stop';
    entry.stopTimer = setTimeout(() => {
      button.classList.remove('armed');
      button.textContent = 'Stop';
    }, STOP_CONFIRM_MS);
    return false;
  }

  async function runAction(entry, button) {
    const action = button.dataset.action;
    if (action === 'show-asrun') {
      chooseAsRun(entry.name, true);
      return;
    }
    if (button.getAttribute('aria-busy') === 'true') return;
    if (action === 'stop' && !armStop(entry, button)) return;
    const label = button.textContent.trim() || action;
    button.setAttribute('aria-busy', 'true');
    try {
      const answer = await command(channelPath(entry.name, action), commandBody(entry, action));
      showAnswer(entry.answer, label, answer);
      if (answer.ok && isObject(answer.data) && text(answer.data.state) && text(answer.data.name) === entry.name) {
        upsertStatus(answer.data);
      }
    } catch (failure) {
      showNoAnswer(entry.answer, label, failure.message || 'no answer from the service');
      checkHealth();
    } finally {
      button.removeAttribute('aria-busy');
    }
    scheduleRefreshOne(entry);
  }

  // ---------------------------------------------------------------------------------------------
  // Events

  function moduleOf(event) {
    if (isObject(event.module)) return event.module;
    if (isObject(event.module_on_air)) return event.module_on_air;
    if (isObject(event.entry)) return event.entry;
    if (('trigger' in event || 'kind' in event) && !looksLikeStatus(event)) return event;
    return null;
  }

  function looksLikeStatus(event) {
    return typeof event.state === 'string' &&
      ('modules_on_air' in event || 'backend' in event || 'last_module' in event);
  }

  function applyModule(entry, module, event) {
    const status = entry.status;
    const count = firstDefined(event.modules_on_air, module.modules_on_air);
    status.modules_on_air = typeof count === 'number' ? count : Number(status.modules_on_air || 0) + 1;
    status.last_module = {
      module: firstDefined(module.module, module.data_module),
      kind: module.kind,
      trigger: module.trigger,
      sent_utc: firstDefined(module.sent_utc, module.sent),
      due_utc: firstDefined(module.due_utc, module.due),
      lateness_ms: module.lateness_ms,
      lateness_seconds: module.lateness_seconds,
    };
    const playtime = firstDefined(module.playtime, event.playtime);
    if (playtime !== undefined) status.playtime = playtime;
    if (typeof event.send_errors === 'number') status.send_errors = event.send_errors;
  }

  function applyEvent(event, eventName) {
    if (Array.isArray(event)) {
      for (const item of event) applyEvent(item, eventName);
      return;
    }
    if (!isObject(event)) return;
    const type = text(event.type);
    if (type === 'lost') {
      // The service dropped events this page did not take in time: read everything again.
      scheduleRefreshAll();
      return;
    }
    if (Array.isArray(event.channels)) {
      showChannelList(event.channels);
      return;
    }
    const status = isObject(event.status) ? event.status : (looksLikeStatus(event) ? event : null);
    const name = text(event.channel) || (status && text(status.name)) || text(event.name);
    if (!name) return;
    const entry = channels.get(name);
    if (!entry) {
      scheduleRefreshAll();
      return;
    }
    // When the page learnt of the channel's last event, for whoever checks how live it is.
    entry.card.dataset.eventAt = String(Date.now());
    let understood = false;
    if (status) {
      upsertStatus(Object.assign({ name }, status));
      understood = true;
    }
    const module = status ? null : moduleOf(event);
    if (module) {
      applyModule(entry, module, event);
      understood = true;
      if (name === asRun.channel && $('asrun-follow').checked) scheduleAsRunLoad();
    }
    let wholeStatus = !understood;
    if (!status && typeof event.state === 'string') {
      entry.status.state = event.state;
      if (event.state !== 'STOPPED') delete entry.status.failure;
      wholeStatus = true;  // the playtime and the count may have changed with it
    }
    if (type === 'ended' || 'failure' in event) {
      const failure = text(firstDefined(event.failure, event.sFailure));
      if (failure) entry.status.failure = failure;
      wholeStatus = true;
    }
    scheduleRender(entry);
    // A state change, an end, or a shape this page does not know: read the channel's status.
    if (wholeStatus) scheduleRefreshOne(entry);
  }

  const events = { source: null, retryMs: RECONNECT_FIRST_MS, retryTimer: 0 };

  function connectEvents() {
    clearTimeout(events.retryTimer);
    events.retryTimer = 0;
    if (events.source) events.source.close();
    const source = new EventSource('/api/events');
    events.source = source;
    source.onopen = () => {
      if (events.source !== source) return;
      events.retryMs = RECONNECT_FIRST_MS;
      link.eventsOpen = true;
      link.eventsFailed = false;
      link.answering = true;
      updateConnection();
      // Whatever happened while the stream was away is in the service's status, not in events.
      refreshAll();
      if (asRun.channel) loadAsRun();
    };
    source.onerror = () => {
      if (events.source !== source) return;
      // The page reconnects on its own schedule: the browser gives up on some failures for good.
      source.close();
      events.source = null;
      link.eventsOpen = false;
      link.eventsFailed = true;
      updateConnection();
      checkHealth();
      probeEvents();
      events.retryTimer = setTimeout(connectEvents, events.retryMs);
      events.retryMs = Math.min(events.retryMs * 2, RECONNECT_MAX_MS);
    };
    for (const eventName of EVENT_NAMES) {
      source.addEventListener(eventName, (message) => {
        if (events.source !== source) return;
        for (const line of String(message.data).split('\n')) {
          if (!line.trim()) continue;
          try {
            applyEvent(JSON.parse(line), eventName);
          } catch (_) { /* not JSON: nothing to show */ }
        }
      });
    }
  }

  // Why the stream failed, when the service says: it may refuse more streams than it keeps.
  async function probeEvents() {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), HEALTH_TIMEOUT_MS);
    try {
      const response = await fetch('/api/events', { cache: 'no-store', signal: abort.signal });
      if (!response.ok) {
        let reason = response.statusText;
        try {
          reason = (await response.json()).error || reason;
        } catch (_) { /* no JSON reason */ }
        if (link.mark === 'lost') {
          $('connection-text').textContent = `No live updates: ${response.status} ${reason} – retrying…`;
        }
      }
    } catch (_) { /* no answer: the mark says so already */ } finally {
      clearTimeout(timer);
      abort.abort();
    }
  }

  let healthInFlight = false;
  async function checkHealth() {
    if (healthInFlight) return;
    healthInFlight = true;
    try {
      const answer = await get('/healthz', HEALTH_TIMEOUT_MS);
      if (!answer.ok) reachable(false);
    } catch (_) { /* reachable(false) already */ } finally {
      healthInFlight = false;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The as-run record of one channel

  const asRun = { channel: '', timer: 0, loading: false, again: false };

  function updateAsRunChoices() {
    const select = $('asrun-channel');
    const names = [...channels.keys()].sort();
    const current = [...select.options].map((option) => option.value);
    if (names.join('\n') === current.join('\n')) return;
    const chosen = asRun.channel;
    select.replaceChildren(...names.map((name) => new Option(name, name)));
    if (names.includes(chosen)) select.value = chosen;
    else if (names.length) chooseAsRun(names[0], false);
    else asRun.channel = '';
  }

  function chooseAsRun(name, scroll) {
    asRun.channel = name;
    $('asrun-channel').value = name;
    for (const entry of channels.values()) entry.card.classList.toggle('selected', entry.name === name);
    loadAsRun();
    if (scroll) $('asrun').scrollIntoView({ block: 'start' });
  }

  function scheduleAsRunLoad() {
    if (!asRun.timer) asRun.timer = setTimeout(() => { asRun.timer = 0; loadAsRun(); }, ASRUN_FOLLOW_DELAY_MS);
  }

  async function loadAsRun() {
    const name = asRun.channel;
    if (!name) return;
    if (asRun.loading) {
      asRun.again = true;
      return;
    }
    asRun.loading = true;
    const limitText = $('asrun-limit').value.trim() || '20';
    const answerLine = $('asrun-answer');
    try {
      const answer = await get(`${channelPath(name, 'asrun')}?limit=${encodeURIComponent(limitText)}`);
      if (name !== asRun.channel) return;
      if (!answer.ok) {
        showAnswer(answerLine, 'as-run', answer);
      } else if (isObject(answer.data) && Array.isArray(answer.data.entries)) {
        answerLine.textContent = '';
        delete answerLine.dataset.ok;
        showAsRun(name, answer.data.entries);
      }
    } catch (failure) {
      showNoAnswer(answerLine, 'as-run', failure.message || 'no answer from the service');
    } finally {
      asRun.loading = false;
      if (asRun.again) {
        asRun.again = false;
        loadAsRun();
      }
    }
  }

  function asRunCell(key, value) {
    const cell = document.createElement('td');
    cell.dataset.column = key;
    if (key === 'due_utc' || key === 'sent_utc') {
      cell.textContent = timeOfDay(value);
      cell.title = text(value);
    } else if (key === 'live_data') {
      cell.textContent = value === true || value === 1 ? 'yes' : value === false || value === 0 ? '' : String(value);
    } else {
      cell.textContent = value === null || value === undefined ? '' :
        typeof value === 'object' ? JSON.stringify(value) : String(value);
    }
    if (key === 'trigger' && typeof value === 'string') cell.classList.add(`trigger-${value}`);
    return cell;
  }

  function showAsRun(name, entries) {
    const rows = entries.filter(isObject);
    const present = new Set(rows.flatMap((row) => Object.keys(row)));
    present.delete('channel');
    const columns = ASRUN_COLUMNS.filter((key) => present.has(key))
      .concat([...present].filter((key) => !ASRUN_COLUMNS.includes(key)));
    const withLateness = present.has('due_utc') && present.has('sent_utc');
    const headings = columns.map((key) => key.replace(/_utc$/, ' (UTC)').replace(/_/g, ' '));
    if (withLateness) headings.push('lateness (ms)');
    const headRow = $('asrun-table').tHead.rows[0];
    headRow.replaceChildren(...headings.map((heading) => {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = heading;
      return th;
    }));
    // Newest first, so the row that just went to air is at the top.
    const body = $('asrun-table').tBodies[0];
    body.replaceChildren(...rows.slice().reverse().map((row) => {
      const tr = document.createElement('tr');
      for (const key of ['module', 'kind', 'trigger', 'playtime']) {
        if (row[key] !== undefined && row[key] !== null) tr.dataset[key] = String(row[key]);
      }
      tr.append(...columns.map((key) => asRunCell(key, row[key])));
      if (withLateness) {
        const late = Date.parse(text(row.sent_utc)) - Date.parse(text(row.due_utc));
        const cell = document.createElement('td');
        cell.dataset.column = 'lateness';
        cell.textContent = Number.isFinite(late) ? String(late) : '';
        tr.append(cell);
      }
      return tr;
    }));
    $('asrun-caption').textContent = rows.length
      ? `${name}: the ${rows.length} newest rows, newest first, as of ${nowUtcText()} UTC`
      : `${name}: no rows yet`;
  }

  // ---------------------------------------------------------------------------------------------
  // Start

  function tickClock() {
    $('clock').textContent = `${nowUtcText()} UTC`;
  }

  function start() {
    storeToken(storedToken());
    $('token-forget').addEventListener('click', () => storeToken(''));
    $('asrun-form').addEventListener('submit', (event) => {
      event.preventDefault();
      if ($('asrun-channel').value) chooseAsRun($('asrun-channel').value, false);
    });
    $('asrun-channel').addEventListener('change', () => chooseAsRun($('asrun-channel').value, false));
    tickClock();
    setInterval(tickClock, 1000);
    refreshAll();
    connectEvents();
    setInterval(checkHealth, HEALTH_INTERVAL_MS);
    // A status read now and then mends anything an event stream lost; more often while there is
    // no stream, so the page stays useful as long as the service answers.
    let lastRefresh = Date.now();
    setInterval(() => {
      const due = link.eventsOpen ? REFRESH_INTERVAL_MS : POLL_INTERVAL_MS;
      if (link.answering && Date.now() - lastRefresh >= due) {
        lastRefresh = Date.now();
        refreshAll();
      }
    }, 500);
  }

  start();
})();
