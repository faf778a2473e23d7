#!/usr/bin/env node
// A voice channel of 10 members against a one-to-one call, in one Debian Chromium (one context per
// person, every microphone speaking) over the local media room. Each run:
//   1. alice calls bob (audio, as the channel carries only sound) and the pages' CPU is measured
//      over the window;
//   2. ten members of "KAVRO Community" (alice, bob and eight accounts made through the service's
//      own sign-up, profile and join routes) open fresh pages and click the voice channel "Общий" one
//      after the other, each once the one before is listed and hears the room: click → own row
//      listed under the channel, and click → first remote sound heard (from those already in);
//      then, all ten speaking, the same CPU window.
// CPU: each page's main-thread busy time and the renderer processes' CPU time, per second of the
// window (of a core), per participant, and the channel's figure over the call's.
// Then the room is watched for `stay` seconds from the tenth join (five minutes by default): a
// member stayed when the media room holds it all that time in the session it had then (no
// departure, no rejoin).
//   node bench/voice-channel.mjs [seconds] [runs] [stay]
import {
  callAndAccept,
  hangUp,
  heardAt,
  launchBrowser,
  measureCpu,
  median,
  openUser,
  percent,
  startServices,
  stopAll,
  sum,
  waitForSockets,
  watchForSound,
} from './call-lib.mjs'

const seconds = Number(process.argv[2] ?? 10)
const runs = Number(process.argv[3] ?? 2)
const stay = Number(process.argv[4] ?? 300)

const PARTICIPANTS = 10
const COMMUNITY = '1'
const CHANNEL = 'Общий'
const others = Array.from({ length: PARTICIPANTS - 2 }, (_, i) => `voicebench${i + 1}`)

async function api(service, method, p, token, body) {
  const res = await fetch(`${service}${p}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${await res.text()}`)
  return res.json().catch(() => null)
}

/** An account with a finished profile that is a member of the community. */
async function addMember(service, login, n) {
  const { access_token: token } = await api(service, 'POST', '/v1/auth/register', null, {
    login,
    password: `${login}-pass`,
  })
  await api(service, 'PATCH', '/v1/users/me', token, {
    nickname: login,
    first_name: 'Участник',
    last_name: String(n),
  })
  await api(service, 'POST', `/v1/communities/${COMMUNITY}/join`, token)
}

const close = (users) => Promise.all(users.map((u) => u.page.context().close()))

/** identity → the session id the media room holds it in now (none while it is not in the room). */
async function roomSessions(roomUrl) {
  const res = await fetch(`${roomUrl}/__control/rooms/3`).catch(() => null)
  const room = res?.ok ? await res.json() : { participants: [] }
  return new Map(room.participants.map((p) => [p.identity, p.sid]))
}

/**
 * Samples the room every second for `ms`: answers the identities held in one and the same session
 * all that time, and how many times any of them left or came back as a new session.
 */
function watchStay(roomUrl, ids, ms) {
  return (async () => {
    const first = await roomSessions(roomUrl)
    const kept = new Set(ids.filter((id) => first.has(id)))
    let changes = ids.length - kept.size
    const seen = new Map(first)
    const until = Date.now() + ms
    while (Date.now() < until) {
      await new Promise((r) => setTimeout(r, 1000))
      const now = await roomSessions(roomUrl)
      for (const id of ids) {
        if (now.get(id) === seen.get(id)) continue
        changes++
        seen.set(id, now.get(id))
        kept.delete(id)
      }
    }
    return { kept, changes }
  })()
}

/** Renderer CPU and main threads of the pages, per participant (fractions of a core). */
function perParticipant({ main, processes }, n) {
  return { main: sum(main) / n, renderer: sum(processes.get('renderer') ?? []) / n }
}

function describe(label, { wall, main, processes, groups }, users) {
  const renderers = processes.get('renderer') ?? []
  const rest = [...processes]
    .filter(([type]) => type !== 'renderer')
    .map(([type, xs]) => `${type} ${percent(sum(xs))}`)
    .join(', ')
  console.log(
    `  ${label}, ${wall.toFixed(1)} s: page main threads ${main.map((x, i) => `${users[i].login} ${percent(x)}`).join(', ')}` +
      `\n    (sum ${percent(sum(main))}, median ${percent(median(main))}); renderers ${renderers.length}: ` +
      `sum ${percent(sum(renderers))}; other processes: ${rest}; the whole browser ${percent(sum([...processes.values()].flat()))}; ` +
      `the media room ${percent(groups.room)}`,
  )
}

async function oneToOne(browser, services) {
  const alice = await openUser(browser, services, 'alice')
  const bob = await openUser(browser, services, 'bob')
  await alice.page.getByTestId('chat-call-audio').waitFor({ timeout: 30_000 })
  await waitForSockets(services.service, 2)
  await watchForSound(alice, bob.id)
  await watchForSound(bob, alice.id)
  await callAndAccept(alice, bob, 'audio')
  await Promise.all([heardAt(alice), heardAt(bob)])
  await new Promise((r) => setTimeout(r, 3000))
  const cpu = await measureCpu(browser, [alice, bob], seconds, { room: services.roomGroup })
  describe('1:1 audio call', cpu, [alice, bob])
  await hangUp(alice, [bob])
  await close([alice, bob])
  return perParticipant(cpu, 2)
}

/** Clicks the channel's row; answers click → own row listed, and click → first sound heard (ms). */
async function join(user, first) {
  const { page } = user
  const row = page.getByTestId('channel-row').filter({ has: page.getByText(CHANNEL, { exact: true }) })
  await row.waitFor({ timeout: 30_000 })
  if (!first) await watchForSound(user)
  await page.evaluate(() => {
    window.__clickedAt = null
    document.addEventListener('click', () => (window.__clickedAt ??= Date.now()), {
      capture: true,
      once: true,
    })
  })
  await row.click()
  const listedAt = await page
    .waitForFunction(
      (id) =>
        document.querySelector(
          `[data-testid="voice-channel-members"] [data-testid="voice-participant"][data-user-id="${id}"]`,
        ) && Date.now(),
      user.id,
      { polling: 20, timeout: 60_000 },
    )
    .then(
      (h) => h.jsonValue(),
      () => Infinity,
    )
  const clickedAt = await page.evaluate(() => window.__clickedAt)
  // a page not listed or hearing nothing within the minute is reported, not waited for
  const heard = first
    ? null
    : await heardAt(user, 60_000).then(
        (t) => t - clickedAt,
        () => Infinity,
      )
  return { listed: listedAt - clickedAt, heard }
}

const MEMBER_ROWS = '[data-testid="voice-channel-members"] [data-testid="voice-participant"]'

/** Waits (60 s at most) until the page lists every participant under the channel; answers how many it lists. */
async function everyoneListed(user) {
  await user.page
    .waitForFunction(([q, n]) => document.querySelectorAll(q).length === n, [MEMBER_ROWS, PARTICIPANTS], {
      polling: 100,
      timeout: 60_000,
    })
    .catch(() => undefined)
  return user.page.evaluate((q) => document.querySelectorAll(q).length, MEMBER_ROWS)
}

/** The voice panel's status line, or that the page has none (it is in no channel). */
const panelStatus = (user) =>
  user.page
    .getByTestId('active-voice-panel')
    .getByTestId('voice-panel-status')
    .innerText({ timeout: 1000 })
    .then(
      (t) => t.replace(/\s+/g, ' '),
      () => 'no voice panel',
    )

/** The members seen speaking on the page within `ms`, sampled every 50 ms. */
const speakersSeen = (user, ms) =>
  user.page.evaluate(
    ([q, ms]) =>
      new Promise((resolve) => {
        const seen = new Set()
        const timer = setInterval(() => {
          for (const el of document.querySelectorAll(q)) {
            if (el.querySelector('[data-testid="voice-participant-name"][class*="text-green-"]'))
              seen.add(el.getAttribute('data-user-id'))
          }
        }, 50)
        setTimeout(() => {
          clearInterval(timer)
          resolve(seen.size)
        }, ms)
      }),
    [MEMBER_ROWS, ms],
  )

async function voiceChannel(browser, services) {
  const users = []
  for (const login of ['alice', 'bob', ...others])
    users.push(await openUser(browser, services, login, `/c/${COMMUNITY}`))
  for (const u of users) {
    // the last warning a page logged, to say why a page that dropped out of the channel did
    u.page.on('console', (m) => {
      if (m.type() === 'warning' || m.type() === 'error') u.lastWarning = m.text().slice(0, 200)
    })
  }
  const joins = []
  for (const [i, u] of users.entries()) joins.push(await join(u, i === 0))
  const stayed = watchStay(
    services.room,
    users.map((u) => u.id),
    stay * 1000,
  )
  console.log(
    `  joins in order (click → own row listed / first remote sound heard): ` +
      joins.map((j, i) => `${users[i].login} ${ms(j.listed)} / ${ms(j.heard)}`).join(', '),
  )
  const listed = await Promise.all(users.map((u) => everyoneListed(u)))
  if (listed.some((n) => n !== PARTICIPANTS)) {
    const panels = await Promise.all(users.map((u) => panelStatus(u)))
    console.log(
      `  after 60 s not every page lists all ${PARTICIPANTS}: ` +
        users
          .map(
            (u, i) =>
              `${u.login} ${listed[i]} (${panels[i]}${u.lastWarning ? `; last warning: ${u.lastWarning}` : ''})`,
          )
          .join(', '),
    )
  }
  await new Promise((r) => setTimeout(r, 3000))
  const cpu = await measureCpu(browser, users, seconds, { room: services.roomGroup })
  const inChannel = sum(await Promise.all(users.map((u) => u.page.getByTestId('voice-leave').count())))
  describe(`voice channel of ${PARTICIPANTS}, all speaking (${inChannel} still in it at the end)`, cpu, users)
  console.log(
    `  speaking seen by ${users[0].login} within 3 s: ${await speakersSeen(users[0], 3000)} of ${PARTICIPANTS}`,
  )
  const { kept, changes } = await stayed
  const gone = users.filter((u) => !kept.has(u.id)).map((u) => u.login)
  const shown = sum(await Promise.all(users.map((u) => u.page.getByTestId('voice-leave').count())))
  console.log(
    `  stayed ${stay} s from the tenth join: ${kept.size} of ${PARTICIPANTS}` +
      (gone.length ? ` (left or rejoined: ${gone.join(', ')}; ${changes} departures and rejoins)` : '') +
      `; ${shown} pages still in the channel`,
  )
  for (const u of users) {
    const leave = u.page.getByTestId('voice-leave')
    if (await leave.count()) await leave.click()
  }
  await close(users)
  return { joins, stayed: kept.size, ...perParticipant(cpu, PARTICIPANTS) }
}

const ms = (t) => (t === null ? '–' : t === Infinity ? 'none in 60 s' : `${t} ms`)
const stats = (xs) => `median ${ms(median(xs))}, max ${ms(Math.max(...xs))}`

try {
  const services = await startServices('bench/.calls-dist')
  for (const [i, login] of others.entries()) await addMember(services.service, login, i + 3)
  const browser = await launchBrowser()
  const results = []
  for (let run = 1; run <= runs; run++) {
    console.log(`run ${run}:`)
    const call = await oneToOne(browser, services)
    const voice = await voiceChannel(browser, services)
    results.push({ call, voice })
    const listed = voice.joins.map((j) => j.listed)
    const heard = voice.joins.filter((j) => j.heard !== null).map((j) => j.heard)
    console.log(
      `  stayed ${voice.stayed} of ${PARTICIPANTS}; join: own row listed ${stats(listed)}; first remote sound ${stats(heard)}\n` +
        `  per participant: main thread ${percent(voice.main)} in the channel against ${percent(call.main)} in the call ` +
        `(× ${(voice.main / call.main).toFixed(2)}), renderer ${percent(voice.renderer)} against ${percent(call.renderer)} ` +
        `(× ${(voice.renderer / call.renderer).toFixed(2)})`,
    )
  }
  if (runs > 1) {
    const all = results.flatMap((r) => r.voice.joins)
    const m = (f) => median(results.map(f))
    console.log(
      `over ${runs} runs of ${seconds} s: stayed ${stay} s ${results.map((r) => r.voice.stayed).join(', ')} of ${PARTICIPANTS}; ` +
        `join listed ${stats(all.map((j) => j.listed))}; heard ` +
        `${stats(all.filter((j) => j.heard !== null).map((j) => j.heard))}; per participant (medians of the runs): ` +
        `main thread ${percent(m((r) => r.voice.main))} against ${percent(m((r) => r.call.main))} ` +
        `(× ${m((r) => r.voice.main / r.call.main).toFixed(2)}), renderer ${percent(m((r) => r.voice.renderer))} against ` +
        `${percent(m((r) => r.call.renderer))} (× ${m((r) => r.voice.renderer / r.call.renderer).toFixed(2)})`,
    )
  }
  await browser.close()
} finally {
  stopAll()
}
