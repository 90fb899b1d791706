// Browser benchmark of the page at show scale: the real program in serve
// mode with 10,000 generated sales in one show, Debian's Chromium at
// 1280×820. Reports, as medians over a few rounds:
//   - usable:  page load until the live view shows its rows and the main
//              thread has been free of long tasks (>50 ms) for a second
//   - reload:  a label printed (its job done, as the print queue records it)
//              and the "print-status" event: until the badge shows it, and
//              until the page is idle again
//   - scroll:  frame times while the order list scrolls, p50 and p95
//   - search:  the first key in the search field until the filtered list is
//              painted
//   - memory:  JS heap, DOM elements and the tab's renderer process (PSS)
// beside two baselines measured in the same run: the bare command answer
// outside the browser, and an empty page's frame time.
//
//   node bench/page.bench.mjs [--rounds N] [--json FILE] [--plain-replies]
//
// --plain-replies asks the program for uncompressed command replies (the
// browser itself accepts brotli, which the program compresses on the fly).
//
// Needs the program built with the front end embedded (../build/parcelwren
// or PARCELWREN_BIN) and /usr/bin/chromium. Not part of the test suite.
import { readFileSync, writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { launchBrowser, startBackend, until } from '../e2e/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    json: { type: 'string' },
    'plain-replies': { type: 'boolean', default: false },
  },
});
const ROUNDS = Math.max(1, Number(opts.rounds) || 3);
const SALES = 10_000;
const CUSTOMERS = 1_000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN;
};
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : '–');
const mb = (x) => (Number.isFinite(x) ? `${(x / 1048576).toFixed(0)} MB` : '–');

// Installed before the page's own scripts: records long tasks and the first
// frame that shows order rows.
function probe() {
  window.__bench = { longTasks: [], rowsAt: null };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push([e.startTime, e.startTime + e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  const watch = () => {
    if (document.querySelector('.live_order-row')) window.__bench.rowsAt = performance.now();
    else requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

/**
 * Scrolls the list that holds `selector` by 173 pixels per frame for 150
 * frames; resolves with the frame times (runs in the page).
 */
function scrollFrames(selector) {
  return new Promise((resolve) => {
    const inner = document.querySelector(selector);
    let scroller = inner;
    while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
    const deltas = [];
    let prev = null;
    let n = 0;
    const step = (t) => {
      if (prev !== null) deltas.push(t - prev);
      prev = t;
      scroller.scrollTop += 173;
      if (++n < 150) requestAnimationFrame(step);
      else resolve(deltas);
    };
    requestAnimationFrame(step);
  });
}

/** Waits until no long task has ended for `quietMs`; resolves with the end of the last one (page time). */
async function idleSince(page, from, quietMs = 1000, limitMs = 120_000) {
  const started = Date.now();
  for (;;) {
    const state = await page.evaluate(
      ([since]) => {
        const ends = window.__bench.longTasks.map((t) => t[1]).filter((end) => end >= since);
        return { now: performance.now(), last: ends.length ? Math.max(...ends) : since };
      },
      [from],
    );
    if (state.now - state.last >= quietMs) return state.last;
    if (Date.now() - started > limitMs) throw new Error('the page did not become idle');
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** PSS of the renderer processes of this browser, the largest one (the tab's). */
async function rendererMemory(browser) {
  try {
    const cdp = await browser.newBrowserCDPSession();
    const info = await cdp.send('SystemInfo.getProcessInfo');
    await cdp.detach();
    let largest = 0;
    for (const p of info.processInfo ?? []) {
      if (p.type !== 'renderer') continue;
      try {
        const rollup = readFileSync(`/proc/${p.id}/smaps_rollup`, 'utf8');
        const pss = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
        largest = Math.max(largest, pss);
      } catch {
        // the process ended meanwhile
      }
    }
    return largest || NaN;
  } catch {
    return NaN;
  }
}

async function time(fn) {
  const t0 = performance.now();
  const value = await fn();
  return [performance.now() - t0, value];
}

async function main() {
  const app = await startBackend();
  const report = { sales: SALES, rounds: ROUNDS, plain_replies: opts['plain-replies'] };
  let browser;
  try {
    const [genMs, gen] = await time(() => app.call('generate_test_data', { customers: CUSTOMERS, sales: SALES }, 180_000));
    const sessions = await app.call('list_sessions');
    const show = sessions.find((s) => s.order_count === SALES);
    if (!show) throw new Error(`no single show with ${SALES} sales: ${JSON.stringify(sessions)}`);
    report.generate_ms = genMs;
    console.log(`generate_test_data: ${gen.message} (${ms(genMs)})`);

    // Baseline: the same commands answered outside the browser.
    const bare = [];
    for (let i = 0; i < ROUNDS; i++) bare.push((await time(() => app.call('list_orders', { sessionId: show.id }, 60_000)))[0]);
    report.baseline_list_orders_ms = median(bare);
    // The newest orders are the top rows of the live view; each round prints
    // three of them behind the page's back.
    const newest = (await app.call('list_orders', { sessionId: show.id }, 60_000)).slice(0, 3 * ROUNDS);

    ({ browser } = await launchBrowser());
    const rounds = [];
    for (let round = 0; round < ROUNDS; round++) {
      const context = await browser.newContext({ locale: 'de-DE', timezoneId: 'Europe/Berlin', viewport: { width: 1280, height: 820 } });
      await context.addInitScript(probe);
      if (opts['plain-replies']) await context.setExtraHTTPHeaders({ 'accept-encoding': 'identity' });
      const page = await context.newPage();
      const encodings = new Set();
      page.on('response', (res) => {
        if (res.url().includes('/ipc/list_orders')) encodings.add(res.headers()['content-encoding'] ?? 'identity');
      });
      const r = { encodings };

      // --- usable after load ---
      await page.goto(app.url, { waitUntil: 'commit' });
      await until(() => page.evaluate(() => window.__bench?.rowsAt !== null), 180_000, 'order rows');
      const rowsAt = await page.evaluate(() => window.__bench.rowsAt);
      const lastTask = await idleSince(page, 0);
      r.usable = Math.max(rowsAt, lastTask);
      r.elements_loaded = await page.evaluate(() => document.getElementsByTagName('*').length);

      // --- reload after a print event: one visible item is printed meanwhile ---
      const reloads = [];
      const idles = [];
      const firstOrders = newest.slice(3 * round, 3 * round + 3);
      for (let i = 0; i < 3; i++) {
        const order = firstOrders[i];
        const itemId = order.items[0].id;
        // What the print queue does when a label is out: its job done, the item printed.
        app.sql(
          `INSERT INTO print_jobs (kind, ref_id, status, attempts, completed_at) VALUES ('item_label', ${itemId}, 'done', 1, datetime('now'));
           UPDATE order_items SET printed_at = datetime('now') WHERE id = ${itemId};
           UPDATE orders SET status = 'printed' WHERE id = ${order.id};`,
        );
        const t0 = await page.evaluate(() => {
          const t = performance.now();
          void window.parcelwren.emit('print-status', { pending: 0, failed: 0, done: 1, unprinted_items: 0 });
          return t;
        });
        const shown = await page.evaluate(
          (id) =>
            new Promise((resolve) => {
              const check = () => {
                const badges = document.querySelectorAll(`.live_order-row[data-order="${id}"] .badge`);
                if ([...badges].some((b) => b.textContent === '✓ gedruckt')) resolve(performance.now());
                else requestAnimationFrame(check);
              };
              check();
            }),
          order.id,
        );
        reloads.push(shown - t0);
        idles.push(Math.max(shown, await idleSince(page, t0, 500)) - t0);
      }
      r.reload = median(reloads);
      r.reload_idle = median(idles);

      // --- scrolling the order list ---
      r.frames = await page.evaluate(scrollFrames, '.order-list');
      await page.evaluate(() => {
        let scroller = document.querySelector('.order-list');
        while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
        scroller.scrollTop = 0;
      });
      await idleSince(page, await page.evaluate(() => performance.now()), 500);

      // --- the first search key ---
      await page.evaluate(() => {
        window.__key = null;
        const field = document.querySelector('input.search-field');
        field.addEventListener(
          'keydown',
          (e) => {
            const down = e.timeStamp;
            field.addEventListener(
              'input',
              () =>
                requestAnimationFrame(() => {
                  const ch = new MessageChannel();
                  ch.port1.onmessage = () => (window.__key = performance.now() - down);
                  ch.port2.postMessage(0);
                }),
              { once: true },
            );
          },
          { once: true },
        );
        field.focus();
      });
      await page.keyboard.type('m');
      r.search = await until(() => page.evaluate(() => window.__key), 60_000, 'the search key');
      await page.locator('input.search-field').fill('', { timeout: 300_000 });
      await idleSince(page, await page.evaluate(() => performance.now()), 500);

      // --- memory after all of it ---
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
      r.heap = metric('JSHeapUsedSize');
      r.elements = await page.evaluate(() => document.getElementsByTagName('*').length);
      r.renderer = await rendererMemory(browser);
      await context.close();
      rounds.push(r);
      console.log(
        `round ${round + 1}: usable ${ms(r.usable)}, reload ${ms(r.reload)} (idle ${ms(r.reload_idle)}), ` +
          `frames p50 ${ms(median(r.frames))} p95 ${ms(percentile(r.frames, 95))}, search ${ms(r.search)}, ` +
          `heap ${mb(r.heap)}, renderer ${mb(r.renderer)}, elements ${r.elements_loaded}→${r.elements}, ` +
          `list_orders encoding ${[...encodings].join('/')}`,
      );
    }

    // Baseline frame time: an empty page scrolled the same way in the same browser.
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    const blank = await context.newPage();
    await blank.setContent('<div id="s" style="height:800px;overflow:auto"><div style="height:100000px"></div></div>');
    const blankFrames = await blank.evaluate(scrollFrames, '#s > div');
    await context.close();

    const frames = rounds.flatMap((r) => r.frames);
    Object.assign(report, {
      usable_ms: median(rounds.map((r) => r.usable)),
      reload_ms: median(rounds.map((r) => r.reload)),
      reload_idle_ms: median(rounds.map((r) => r.reload_idle)),
      frame_p50_ms: median(frames),
      frame_p95_ms: percentile(frames, 95),
      baseline_frame_p50_ms: median(blankFrames),
      baseline_frame_p95_ms: percentile(blankFrames, 95),
      search_first_key_ms: median(rounds.map((r) => r.search)),
      js_heap_bytes: median(rounds.map((r) => r.heap)),
      renderer_pss_bytes: median(rounds.map((r) => r.renderer)),
      elements_after_load: median(rounds.map((r) => r.elements_loaded)),
      elements_at_end: median(rounds.map((r) => r.elements)),
    });

    console.log('');
    console.log(
      `Page at show scale: ${SALES} sales in one show, 1280×820, medians of ${ROUNDS} rounds` +
        (opts['plain-replies'] ? ', replies uncompressed' : ', replies as the browser asks'),
    );
    const rows = [
      ['usable after load', ms(report.usable_ms), 'under 1 s'],
      ['reload after print event (shown)', ms(report.reload_ms), 'under 150 ms'],
      ['reload after print event (idle)', ms(report.reload_idle_ms), ''],
      ['scroll frame p50', ms(report.frame_p50_ms), `under 20 ms (empty page ${ms(report.baseline_frame_p50_ms)})`],
      ['scroll frame p95', ms(report.frame_p95_ms), `under 20 ms (empty page ${ms(report.baseline_frame_p95_ms)})`],
      ['first search key', ms(report.search_first_key_ms), 'under 100 ms'],
      ['JS heap', mb(report.js_heap_bytes), ''],
      ['tab renderer (PSS)', mb(report.renderer_pss_bytes), 'under 300 MB'],
      ['elements after load / at end', `${report.elements_after_load} / ${report.elements_at_end}`, ''],
      ['baseline: list_orders outside the browser', ms(report.baseline_list_orders_ms), ''],
    ];
    for (const [what, value, aim] of rows) console.log(`  ${what.padEnd(44)} ${value.padStart(10)}   ${aim}`);
    if (opts.json) writeFileSync(opts.json, JSON.stringify(report, null, 2));
  } finally {
    await browser?.close();
    await app.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
