'use strict';
// The page's speed: the largest picture painted in headless Chromium, against
// the native renderer writing the same picture as a PGM, as a whole process,
// on one thread (the page paints on one: more would need headers that no
// plain server sends) and on every core. Prints the times and the ratios; it
// judges nothing.
//
//   node page_bench.js SITE_DIR RENDER_TOOL [ROUNDS]
//
// Needs puppeteer-core (NODE_PATH) and Chromium on PATH.

const path = require('node:path');
const { start, renderNative, openPage, waitState, stateLog } = require('./page_common.js');

const [siteDir, renderTool, roundsText] = process.argv.slice(2);
if (!siteDir || !renderTool) {
  console.error('usage: node page_bench.js SITE_DIR RENDER_TOOL [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsText || 10);

const seed = 1990;
const args = ['--mode', '5', '--seed', String(seed), '--density', '1000', '--wind', '10', '--aa', '10'];

// The time from opening the canvas to the wait for the key after the
// picture, presents included; the answers are typed ahead at the menu.
async function pagePaint(ctx) {
  const page = await openPage(ctx.browser, ctx.origin, `?seed=${seed}`);
  await waitState(page, 'menu');
  await page.keyboard.press('5');
  await page.keyboard.type('1000 10 10');
  await page.keyboard.press('Enter');
  await waitState(page, 'waiting');
  const log = await stateLog(page);
  await page.close();
  return log.find((e) => e.state === 'waiting').ms - log.find((e) => e.state === 'painting').ms;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function main() {
  const ctx = await start(siteDir);
  const file = path.join(ctx.tmp, 'mode5.pgm');
  const times = { page: [], one: [], every: [] };
  try {
    // In turn, so that a change in the machine's load weighs on all three.
    for (let round = 0; round < rounds; ++round) {
      times.one.push(renderNative(renderTool, [...args, '--threads', '1'], file));
      times.every.push(renderNative(renderTool, args, file));
      times.page.push(await pagePaint(ctx));
    }
  } finally {
    await ctx.close();
  }
  const line = (name, values) =>
    `${name.padEnd(44)} best ${Math.min(...values).toFixed(0).padStart(6)} ms  median ${median(values).toFixed(0).padStart(6)} ms`;
  console.log(`mode 5, density 1000, wind 10, anti-aliasing 10, seed ${seed}; ${rounds} rounds`);
  console.log(line('the page (canvas opened to picture painted)', times.page));
  console.log(line('the native renderer, PGM, one thread', times.one));
  console.log(line('the native renderer, PGM, every core', times.every));
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`the page / native on one thread: ${ratio(Math.min(...times.page), Math.min(...times.one))}x best, ` +
    `${ratio(median(times.page), median(times.one))}x median`);
  console.log(`the page / native on every core: ${ratio(Math.min(...times.page), Math.min(...times.every))}x best, ` +
    `${ratio(median(times.page), median(times.every))}x median`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
