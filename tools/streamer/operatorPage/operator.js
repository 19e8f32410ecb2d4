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
  // When the browser gives up on the event stream for good (the service refused it), the page
  // opens a fresh one on its own schedule; any other break the browser mends itself, resuming
  // from the last event's id.
  const RECONNECT_FIRST_MS = 500;
  const RECONNECT_MAX_MS = 4000;
  const BACK_MARK_MS = 10000;
  const STOP_CONFIRM_MS = 4000;
  const RENDER_DELAY_MS = 30;
  // How long a takeover of a channel by another node stays marked.
  const TAKEOVER_MARK_MS = 60000;
  const ASRUN_FOLLOW_DELAY_MS = 400;
  // Lateness runs from a module's slot to the end of its hand-over, so a paced MPEG-2 module is
  // always some hundred ms late; later than a whole module period means the schedule slipped.
  const LATE_BAD_MS = 2000;
  // The service's wire contract as serve/wire.h declares it: the fields of each type and the
  // types of the events. The page reads these names and no others; a test holds this list
  // against the service's own, so keep it JSON between the two markers.
  const WIRE = /* wire-contract */ {
    "status": ["name", "backend", "state", "playtime", "modules_on_air", "last_module", "output",
      "send_errors", "failure", "live_paused", "owner", "epoch", "on_air", "srt", "rist", "cues", "schedule"],
    "last_module": ["module", "kind", "trigger", "due_utc", "sent_utc"],
    "link_stats": ["rtt_ms", "retransmitted", "dropped"],
    "schedule_status": ["mode", "on_air", "filler", "next", "next_start"],
    "events": {
      "status": ["name", "backend", "state", "playtime", "modules_on_air", "last_module", "output",
        "send_errors", "failure", "live_paused", "owner", "epoch", "on_air", "srt", "rist", "cues", "schedule",
        "type", "channel"],
      "module": ["type", "channel", "playtime", "module", "kind", "trigger", "due_utc", "sent_utc",
        "live_data", "node"],
      "state": ["type", "channel", "playtime", "state"],
      "ended": ["type", "channel", "playtime", "end", "failure"],
      "lost": ["type", "count"],
      "owner": ["type", "channel", "node", "epoch"],
      "schedule": ["type", "channel", "entry", "what"]
    },
    "asrun": ["id", "channel", "playtime", "module", "kind", "trigger", "due_utc", "sent_utc",
      "live_data", "node", "epoch"],
    "entry": ["breaks", "dir", "ended_utc", "id", "modules", "planned_end", "playtime", "start", "start_local",
      "start_mode", "started_utc", "state"],
    "reconcile": ["breaks_aired", "breaks_scheduled", "dir", "first_sent_local", "first_sent_utc", "id",
      "interruptions", "modules_aired", "modules_expected", "offset_ms", "playtime", "start", "start_local",
      "start_mode", "verdict"],
    "history": ["detail", "entry", "source", "token", "utc", "utc_local", "what"],
    "answers": {
      "channels": ["channels"],
      "asrun": ["entries"],
      "cluster": ["node", "nodes"],
      "cluster_node": ["node", "advertise", "last_seen", "live", "channels"],
      "schedule": ["entries"],
      "reconcile": ["entries"],
      "history": ["entries"],
      "error": ["error"]
    }
  } /* end wire-contract */;
  // The as-run table's columns: an entry's fields but its channel, which the table is of.
  const ASRUN_COLUMNS = WIRE.asrun.filter((field) => field !== 'channel');
  // The day's columns, in the order a traffic sheet reads: the reconciliation's fields but the
  // UTC ones, which the local ones stand for.
  const DAY_COLUMNS = ['start_local', 'id', 'start_mode', 'dir', 'playtime', 'first_sent_local', 'offset_ms',
    'modules_aired', 'modules_expected', 'breaks_aired', 'breaks_scheduled', 'interruptions', 'verdict']
    .filter((field) => WIRE.reconcile.includes(field));
  // While the day follows a channel, its table is read again at most this often as modules go.
  const DAY_FOLLOW_MS = 2000;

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

  // Text that may wrap after the "/", "?" and "&" of a path or URL as well as between words.
  function setPathText(element, value) {
    const parts = value.split(/(?<=[/?&])/);
    element.replaceChildren(...parts.flatMap((part, n) => (n ? [document.createElement('wbr'), part] : [part])));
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
    lostSince: '',
    reason: '',           // what the service said when it refused the event stream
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
      link.lostSince = nowUtcText();
      link.reason = '';
      showConnection('lost', lostText());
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

  function lostText() {
    const seconds = Math.round((Date.now() - link.lostAt) / 1000);
    return `Service lost at ${link.lostSince} UTC, ${seconds} s ago` +
      (link.reason ? ` (${link.reason})` : '') + ' – reconnecting…';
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
      card.querySelector('[data-row="failure"]'), hint: card.querySelector('[data-role="hint"]'),
      pauseButton: card.querySelector('button[data-action="pause"]'), livePausePending: false,
      events: 0, refetchTimer: 0, stopTimer: 0 };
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
    applyFilter(entry);
    return entry;
  }

  // Cards stay in name order, whatever order the service lists or announces them in.
  function placeCard(entry) {
    const container = $('channels');
    const after = [...container.children].find((card) => card.dataset.channel > entry.name);
    container.insertBefore(entry.card, after || null);
  }

  // With hundreds of channels the operator narrows the cards down by name.
  function applyFilter(entry) {
    const wanted = $('channel-filter').value.trim().toLowerCase();
    entry.card.hidden = wanted !== '' && !entry.name.includes(wanted);
  }

  function removeEntry(name) {
    const entry = channels.get(name);
    if (!entry) return;
    clearTimeout(entry.refetchTimer);
    entry.card.remove();
    channels.delete(name);
  }

  // The lateness of the last module in ms: from its slot to its hand-over.
  function latenessOf(lastModule) {
    if (!isObject(lastModule)) return null;
    const late = Date.parse(text(lastModule.sent_utc)) - Date.parse(text(lastModule.due_utc));
    return Number.isFinite(late) ? late : null;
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
    fields.modules_on_air.textContent = String(status.modules_on_air ?? 0);
    const lastModule = isObject(status.last_module) ? status.last_module : null;
    if (lastModule) {
      fields.last_module.textContent = `${lastModule.module} ${text(lastModule.kind)}`.trim();
      fields.last_trigger.textContent = text(lastModule.trigger) || '–';
      const sent = text(lastModule.sent_utc);
      fields.last_sent.textContent = sent ? timeOfDay(sent) : '–';
      fields.last_sent.title = sent;
    } else {
      fields.last_module.textContent = '–';
      fields.last_trigger.textContent = '–';
      fields.last_sent.textContent = '–';
      fields.last_sent.title = '';
    }
    const lateness = latenessOf(lastModule);
    fields.lateness.textContent = lateness === null ? '–' : `${Math.round(lateness)} ms`;
    fields.lateness.classList.toggle('bad', lateness !== null && lateness >= LATE_BAD_MS);
    const errors = Number(status.send_errors ?? 0);
    fields.send_errors.textContent = String(errors);
    fields.send_errors.classList.toggle('bad', errors > 0);
    setPathText(fields.output, [text(status.backend), text(status.output)].filter(Boolean).join(' → ') || '–');
    const failure = text(status.failure);
    setPathText(fields.failure, failure);
    entry.failureRow.hidden = !failure;
    // In a cluster: the owner, and a takeover marked for a while after an owner event.
    const owner = text(status.owner);
    const ownerRow = entry.card.querySelector('[data-row="owner"]');
    ownerRow.hidden = !owner;
    fields.owner.textContent = owner ? `node ${owner}, epoch ${status.epoch ?? '–'}` : '';
    fields.owner.classList.toggle('takeover', entry.takenOverAt !== undefined && Date.now() - entry.takenOverAt < TAKEOVER_MARK_MS);
    fields.owner.title = entry.takenOverFrom ? `taken over from node ${entry.takenOverFrom}` : '';
    // A live pause under way shows at once, until its pause module is on air (a hiding one) or
    // the service has answered (one that does not hide); the status says while it holds.
    const livePause = fields.live_pause;
    livePause.hidden = !(entry.livePausePending || status.live_paused === true);
    livePause.dataset.pending = String(entry.livePausePending);
    livePause.textContent = livePause.dataset.pending === 'true' ? 'Live pause under way…' : 'Live paused';
    renderSchedule(fields.schedule, isObject(status.schedule) ? status.schedule : null);
    // Held at a segment end: only the operator's pause goes on from there.
    const waiting = state === 'WAITINGFORPAUSE';
    entry.hint.hidden = !waiting;
    entry.pauseButton.classList.toggle('suggested', waiting);
  }

  // What the schedule does: what it has on air, what comes next, and whether an operator holds it.
  function renderSchedule(element, schedule) {
    if (!schedule) {
      element.textContent = '–';
      element.dataset.schedule = '';
      return;
    }
    const mode = text(schedule.mode);
    const onAir = text(schedule.on_air);
    const parts = [onAir ? `on air: ${onAir}` : (schedule.filler === true ? 'the filler' : 'nothing on air')];
    const next = text(schedule.next);
    if (next) parts.push(`next: ${next} at ${timeOfDay(text(schedule.next_start))} UTC`);
    if (mode === 'held') parts.unshift('HELD');
    if (mode === 'manual') parts.unshift("an operator's own play: until the next hard start");
    element.textContent = parts.join(' · ');
    element.dataset.schedule = mode;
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
    entry.status = Object.assign({}, status);
    scheduleRender(entry);
    return entry;
  }

  // The events each channel had when a status read began: a read that an event overtook is
  // older than what the page shows, and must not undo it.
  function eventCounts() {
    return new Map([...channels].map(([name, entry]) => [name, entry.events]));
  }
  function overtaken(name, counts) {
    const entry = channels.get(name);
    return counts !== undefined && entry !== undefined && counts.get(name) !== entry.events;
  }

  function showChannelList(list, counts) {
    const seen = new Set();
    for (const status of list) {
      if (!isObject(status)) continue;
      const name = text(status.name);
      if (overtaken(name, counts)) {
        seen.add(name);
        continue;
      }
      const entry = upsertStatus(status);
      if (entry) seen.add(entry.name);
    }
    for (const name of [...channels.keys()]) if (!seen.has(name)) removeEntry(name);
    updateChannelSummary();
  }

  function updateChannelSummary() {
    const count = channels.size;
    const shown = [...channels.values()].filter((entry) => !entry.card.hidden).length;
    $('channel-count').textContent = (shown === count ? '' : `${shown} of `) +
      (count === 1 ? '1 channel' : `${count} channels`);
    $('no-channels').hidden = count !== 0 || link.mark === 'connecting';
    updateAsRunChoices();
    updateDayChoices();
  }

  let refreshing = null;
  function refreshAll() {
    if (refreshing) return refreshing;
    refreshing = (async () => {
      try {
        const counts = eventCounts();
        const answer = await get('/api/channels');
        if (answer.ok && isObject(answer.data) && Array.isArray(answer.data.channels)) {
          showChannelList(answer.data.channels, counts);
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
      const counts = eventCounts();
      const answer = await get(channelPath(entry.name));
      if (answer.status === 404) {
        removeEntry(entry.name);
        updateChannelSummary();
      } else if (overtaken(entry.name, counts)) {
        scheduleRefreshOne(entry);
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

  // At once on a click: some commands take seconds (a live pause waits for the module on air).
  function showPending(element, label) {
    element.dataset.status = '';
    element.dataset.ok = '';
    element.textContent = `${nowUtcText()} ${label}: under way…`;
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
    if (action === 'show-day') {
      chooseDay(entry.name, true);
      return;
    }
    if (button.getAttribute('aria-busy') === 'true') return;
    if (action === 'stop' && !armStop(entry, button)) return;
    const label = button.textContent.trim() || action;
    button.setAttribute('aria-busy', 'true');
    showPending(entry.answer, label);
    if (action === 'live-pause') {
      entry.livePausePending = true;
      render(entry);
    }
    const body = commandBody(entry, action);
    let awaitsPauseModule = false;
    try {
      const answer = await command(channelPath(entry.name, action), body);
      awaitsPauseModule = action === 'live-pause' && answer.ok && body.hide === true;
      showAnswer(entry.answer, label, answer);
      // A control call answers with the channel's status.
      if (answer.ok && isObject(answer.data) && text(answer.data.name) === entry.name) upsertStatus(answer.data);
    } catch (failure) {
      showNoAnswer(entry.answer, label, failure.message || 'no answer from the service');
      checkHealth();
    } finally {
      button.removeAttribute('aria-busy');
      if (action === 'live-pause' && !awaitsPauseModule) {
        entry.livePausePending = false;
        scheduleRender(entry);
      }
    }
    scheduleRefreshOne(entry);
  }

  // ---------------------------------------------------------------------------------------------
  // Events

  // A module on air: the card's count and last module follow it.
  function applyModule(entry, wireEvent) {
    const status = entry.status;
    status.modules_on_air = Number(status.modules_on_air || 0) + 1;
    const lastModule = {};
    for (const field of WIRE.last_module) lastModule[field] = wireEvent[field];
    status.last_module = lastModule;
    status.playtime = wireEvent.playtime;
    if (wireEvent.kind === 'LIVE_PAUSE') entry.livePausePending = false;
  }

  function applyEvent(type, wireEvent) {
    if (!isObject(wireEvent) || text(wireEvent.type) !== type) return;
    if (type === 'lost') {
      // The service dropped events this page did not take in time: read everything again.
      scheduleRefreshAll();
      return;
    }
    const name = text(wireEvent.channel);
    const entry = channels.get(name);
    if (!entry) {
      if (type === 'status') upsertStatus(wireEvent);
      else scheduleRefreshAll();
      updateChannelSummary();
      return;
    }
    // When the page learnt of the channel's last event, for whoever checks how live it is.
    entry.card.dataset.eventAt = String(Date.now());
    entry.events += 1;
    switch (type) {
      case 'status':
        // A pause ended before its module went (a resume, a stop) is under way no more.
        if (wireEvent.live_paused !== true && entry.status.live_paused === true) entry.livePausePending = false;
        upsertStatus(wireEvent);
        return;
      case 'module':
        applyModule(entry, wireEvent);
        if (name === asRun.channel && $('asrun-follow').checked) scheduleAsRunLoad();
        if (name === day.channel) scheduleDayLoad(DAY_FOLLOW_MS);
        break;
      case 'schedule':
        // An entry started, ended, was skipped or a request refused: the day and the card follow.
        if (name === day.channel) scheduleDayLoad(0);
        scheduleRefreshOne(entry);
        break;
      case 'state':
        entry.status.state = wireEvent.state;
        // The playtime, the failure and the count may have changed with it.
        scheduleRefreshOne(entry);
        break;
      case 'ended':
        if (text(wireEvent.failure)) entry.status.failure = wireEvent.failure;
        scheduleRefreshOne(entry);
        break;
      case 'owner':
        if (text(entry.status.owner) && entry.status.owner !== wireEvent.node) {
          entry.takenOverAt = Date.now();
          entry.takenOverFrom = entry.status.owner;
          setTimeout(() => scheduleRender(entry), TAKEOVER_MARK_MS + 100);
        }
        entry.status.owner = wireEvent.node;
        entry.status.epoch = wireEvent.epoch;
        // Its status is the new owner's now, which this node asks for.
        scheduleRefreshOne(entry);
        break;
      default:
        break;
    }
    scheduleRender(entry);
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
      // A fresh stream opens with every status and one that resumes brings what was missed;
      // the as-run rows of the table and the day are the record's, read again.
      if (asRun.channel) loadAsRun();
      if (day.channel) loadDay();
    };
    source.onerror = () => {
      if (events.source !== source) return;
      link.eventsOpen = false;
      link.eventsFailed = true;
      updateConnection();
      checkHealth();
      if (source.readyState !== EventSource.CLOSED) return;  // the browser comes back by itself
      // Refused for good (too many streams, say): a fresh stream, on the page's own schedule.
      source.close();
      events.source = null;
      probeEvents();
      events.retryTimer = setTimeout(connectEvents, events.retryMs);
      events.retryMs = Math.min(events.retryMs * 2, RECONNECT_MAX_MS);
    };
    for (const type of Object.keys(WIRE.events)) {
      source.addEventListener(type, (message) => {
        if (events.source !== source) return;
        try {
          applyEvent(type, JSON.parse(String(message.data)));
        } catch (_) { /* not JSON: nothing to show */ }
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
          link.reason = `no live updates: ${response.status} ${reason}`;
          $('connection-text').textContent = lostText();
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
      cell.textContent = value === true ? 'yes' : '';
    } else {
      cell.textContent = value === null || value === undefined ? '' :
        typeof value === 'object' ? JSON.stringify(value) : String(value);
    }
    if (key === 'trigger' && typeof value === 'string') cell.classList.add(`trigger-${value}`);
    return cell;
  }

  // Oldest first and newest last, as the API lists them and a record reads: the row that just
  // went to air is at the bottom, where the table stays while it follows the channel live.
  function showAsRun(name, entries) {
    const rows = entries.filter(isObject);
    const present = new Set(rows.flatMap((row) => Object.keys(row)));
    const columns = ASRUN_COLUMNS.filter((field) => present.has(field));
    const withLateness = present.has('due_utc') && present.has('sent_utc');
    const headings = columns.map((field) => field.replace(/_utc$/, ' (UTC)').replace(/_/g, ' '));
    if (withLateness) headings.push('lateness (ms)');
    const headRow = $('asrun-table').tHead.rows[0];
    headRow.replaceChildren(...headings.map((heading) => {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = heading;
      return th;
    }));
    const scroller = $('asrun-table').closest('.table-wrap');
    const atBottom = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 4;
    const body = $('asrun-table').tBodies[0];
    body.replaceChildren(...rows.map((row) => {
      const tr = document.createElement('tr');
      for (const field of ['module', 'kind', 'trigger', 'playtime']) {
        if (row[field] !== undefined && row[field] !== null) tr.dataset[field] = String(row[field]);
      }
      tr.append(...columns.map((field) => asRunCell(field, row[field])));
      if (withLateness) {
        const late = Date.parse(text(row.sent_utc)) - Date.parse(text(row.due_utc));
        const cell = document.createElement('td');
        cell.dataset.column = 'lateness';
        cell.textContent = Number.isFinite(late) ? String(late) : '';
        tr.append(cell);
      }
      return tr;
    }));
    if (atBottom || $('asrun-follow').checked) scroller.scrollTop = scroller.scrollHeight;
    $('asrun-caption').textContent = rows.length
      ? `${name}: the ${rows.length} newest rows, newest last, as of ${nowUtcText()} UTC`
      : `${name}: no rows yet`;
  }

  // ---------------------------------------------------------------------------------------------
  // The day of one channel: each entry of its schedule against its record

  const day = { channel: '', timer: 0, loading: false, again: false };

  function updateDayChoices() {
    const select = $('day-channel');
    const names = [...channels.keys()].sort();
    const current = [...select.options].map((option) => option.value);
    if (names.join('\n') === current.join('\n')) return;
    const chosen = day.channel;
    select.replaceChildren(...names.map((name) => new Option(name, name)));
    if (names.includes(chosen)) select.value = chosen;
    else if (names.length) chooseDay(names[0], false);
    else day.channel = '';
  }

  function chooseDay(name, scroll) {
    day.channel = name;
    $('day-channel').value = name;
    loadDay();
    if (scroll) $('day').scrollIntoView({ block: 'start' });
  }

  function scheduleDayLoad(delayMs) {
    if (!day.timer) day.timer = setTimeout(() => { day.timer = 0; loadDay(); }, delayMs);
  }

  async function loadDay() {
    const name = day.channel;
    if (!name) return;
    if (day.loading) {
      day.again = true;
      return;
    }
    day.loading = true;
    const date = $('day-date').value;
    const answerLine = $('day-answer');
    try {
      const answer = await get(channelPath(name, 'reconcile') + (date ? `?date=${encodeURIComponent(date)}` : ''));
      if (name !== day.channel) return;
      if (!answer.ok) {
        showAnswer(answerLine, 'day', answer);
      } else if (isObject(answer.data) && Array.isArray(answer.data.entries)) {
        answerLine.textContent = '';
        delete answerLine.dataset.ok;
        showDay(name, date, answer.data.entries);
      }
    } catch (failure) {
      showNoAnswer(answerLine, 'day', failure.message || 'no answer from the service');
    } finally {
      day.loading = false;
      if (day.again) {
        day.again = false;
        loadDay();
      }
    }
  }

  function dayCell(field, value) {
    const cell = document.createElement('td');
    cell.dataset.column = field;
    if (field === 'start_local' || field === 'first_sent_local') {
      // The local time of day and its offset: the day and the zone are the table's.
      const local = text(value);
      cell.textContent = local ? local.slice(11, 23) + ' ' + local.slice(23) : '';
      cell.title = local;
    } else {
      cell.textContent = value === null || value === undefined ? '' : String(value);
    }
    if (field === 'verdict') cell.classList.add(`verdict-${text(value)}`);
    return cell;
  }

  function showDay(name, date, lines) {
    const rows = lines.filter(isObject);
    const headRow = $('day-table').tHead.rows[0];
    headRow.replaceChildren(...DAY_COLUMNS.map((field) => {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = field.replace(/_local$/, '').replace(/_ms$/, ' (ms)').replace(/_/g, ' ');
      return th;
    }));
    $('day-table').tBodies[0].replaceChildren(...rows.map((line) => {
      const tr = document.createElement('tr');
      tr.dataset.entry = text(line.id);
      tr.dataset.verdict = text(line.verdict);
      tr.append(...DAY_COLUMNS.map((field) => dayCell(field, line[field])));
      return tr;
    }));
    const verdicts = {};
    for (const line of rows) verdicts[text(line.verdict)] = (verdicts[text(line.verdict)] || 0) + 1;
    const summary = Object.entries(verdicts).map(([verdict, count]) => `${count} ${verdict}`).join(', ');
    $('day-caption').textContent = rows.length
      ? `${name}, ${date || 'today'}: ${rows.length} entries (${summary}), as of ${nowUtcText()} UTC`
      : `${name}, ${date || 'today'}: no entries`;
  }

  // ---------------------------------------------------------------------------------------------
  // Start

  function tickClock() {
    $('clock').textContent = `${nowUtcText()} UTC`;
    if (link.mark === 'lost') $('connection-text').textContent = lostText();
  }

  function start() {
    storeToken(storedToken());
    $('token-forget').addEventListener('click', () => storeToken(''));
    $('asrun-form').addEventListener('submit', (event) => {
      event.preventDefault();
      if ($('asrun-channel').value) chooseAsRun($('asrun-channel').value, false);
    });
    $('asrun-channel').addEventListener('change', () => chooseAsRun($('asrun-channel').value, false));
    $('day-form').addEventListener('submit', (event) => {
      event.preventDefault();
      if ($('day-channel').value) chooseDay($('day-channel').value, false);
    });
    $('day-channel').addEventListener('change', () => chooseDay($('day-channel').value, false));
    $('day-date').addEventListener('change', () => { if (day.channel) loadDay(); });
    $('channel-filter').addEventListener('input', () => {
      for (const entry of channels.values()) applyFilter(entry);
      updateChannelSummary();
    });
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
