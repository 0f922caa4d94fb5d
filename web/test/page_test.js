'use strict';
// The web page in headless Chromium: its texts byte for byte, its line
// editing and type-ahead, its pictures pixel for pixel against the batch
// renderer's, a key ending the passes, the credits, its speed against the
// native renderer's, and its saved PNG against the renderer's file.
//
//   node page_test.js SITE_DIR RENDER_TOOL
//
// Needs puppeteer-core (NODE_PATH) and Chromium on PATH. Exits 1 on a failure.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const [siteDir, renderTool] = process.argv.slice(2);
if (!siteDir || !renderTool) {
  console.error('usage: node page_test.js SITE_DIR RENDER_TOOL');
  process.exit(2);
}

// How long any one state may take to come, even on a loaded machine.
const stateTimeoutMs = 60000;

const menuText = [
  'CHOOSE VIDEOMODE:',
  '------------------',
  'Type 1 for 320x200',
  'Type 2 for 640x400',
  'Type 3 for 640x480',
  'Type 4 for 800x600',
  'Type 5 for 1024x768 (Default)',
  '',
].join('\n');

const promptsHead = 'VAPORILLANTRIX v0.9\n\nType in cloud density (0-1000):';

const creditsText = [
  '╒══════════════════════════╕',
  '│   Vaporillantrix v0.9    │',
  '╞══════════════════════════╡',
  '│  the Vaporillantrix team │',
  '│                          │',
  '│  vaporillantrix.example  │',
  '│                          │',
  '╘══════════════════════════╛',
  '',
].join('\n');

// ---- A plain static server for the site, as any web server would be.
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

function serve(dir) {
  const root = path.resolve(dir);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://page').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium is not on PATH');
}

// ---- The native renderer's picture and time.
function renderNative(args, outFile) {
  const started = process.hrtime.bigint();
  const run = spawnSync(renderTool, [...args, '-o', outFile], { stdio: ['ignore', 'ignore', 'pipe'] });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(run.status, 0, `${renderTool} ${args.join(' ')}: ${run.stderr}`);
  return ms;
}

function readPgm(file) {
  const data = fs.readFileSync(file);
  const header = data.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(header, `${file} is no 8-bit binary grey map`);
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, values: data.subarray(header[0].length, header[0].length + width * height) };
}

// The ramp's colour of palette index v, on 8 bits: entry v shows the register
// loaded with red = green = 63 - (255 - v) / 4, blue = 63.
function rampColour(v) {
  const level6 = 63 - Math.trunc((255 - v) / 4);
  const level8 = (level6 << 2) | (level6 >> 4);
  return [level8, level8, 255];
}

// ---- The page.
async function openPage(browser, origin, query) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 800 });
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(`${origin}/${query}`);
  return page;
}

function waitState(page, state) {
  return page
    .waitForFunction((s) => document.body.dataset.state === s, { polling: 'mutation', timeout: stateTimeoutMs }, state)
    .catch(async (error) => {
      const now = await page.evaluate(() => document.body.dataset.state);
      throw new Error(`state ${state} never came (still ${now}): ${error.message}`);
    });
}

const consoleText = (page) => page.$eval('#console', (e) => e.textContent);

// The console once it shows exactly this text (the program may still be
// taking what was typed while the state stays the same).
async function waitConsole(page, text) {
  try {
    await page.waitForFunction((t) => document.getElementById('console').textContent === t,
      { polling: 'mutation', timeout: stateTimeoutMs }, text);
  } catch {
    assert.equal(await consoleText(page), text);
  }
}

async function canvasPixels(page) {
  const { width, height, base64 } = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = '';
    for (let k = 0; k < data.length; k += 0x8000) binary += String.fromCharCode(...data.subarray(k, k + 0x8000));
    return { width: canvas.width, height: canvas.height, base64: btoa(binary) };
  });
  return { width, height, rgba: Buffer.from(base64, 'base64') };
}

// Where the canvas first differs from the native picture, or null.
function firstDifference(canvas, native) {
  if (canvas.width !== native.width || canvas.height !== native.height)
    return `size ${canvas.width}x${canvas.height}, not ${native.width}x${native.height}`;
  for (let k = 0; k < native.values.length; ++k) {
    const want = rampColour(native.values[k]);
    const got = canvas.rgba.subarray(4 * k, 4 * k + 4);
    if (got[0] !== want[0] || got[1] !== want[1] || got[2] !== want[2] || got[3] !== 255)
      return `pixel (${k % native.width}, ${Math.floor(k / native.width)}) is ${[...got]}, not ${want},255`;
  }
  return null;
}

async function stateLog(page) {
  return page.evaluate(() => Module.page.log.map(([state, ms]) => ({ state, ms })));
}

// ---- The checks, each in a fresh page.
const checks = [];
const check = (name, run) => checks.push({ name, run });

check('menu, line editing, an error line, type-ahead, a 320x200 picture, the credits', async (ctx) => {
  const page = await openPage(ctx.browser, ctx.origin, '?seed=4711');
  await waitState(page, 'menu');
  assert.equal(await consoleText(page), menuText);
  assert.equal(await page.$eval('meta[charset]', (e) => e.getAttribute('charset').toLowerCase()), 'utf-8');

  await page.keyboard.press('1');
  await waitState(page, 'prompts');
  assert.equal(await consoleText(page), promptsHead, 'the menu key is not echoed');

  // Backspace takes back the last digit typed; 1001 is out of range.
  await page.keyboard.type('10017');
  await page.keyboard.press('Backspace');
  await waitConsole(page, `${promptsHead}1001`);
  await page.keyboard.press('Enter');
  const afterError = `${promptsHead}1001\nError 0x20AC: Number must be within range 0-1000 !\nType in cloud density:`;
  await waitConsole(page, afterError);

  // Three numbers on one line answer all three prompts; sent as a phone's
  // keyboard sends text, with no key events.
  await page.keyboard.sendCharacter('20 3 2');
  await page.keyboard.press('Enter');
  await waitState(page, 'waiting');
  assert.equal(await consoleText(page),
    `${afterError}20 3 2\nType in wind velocity (0-10):Type in anti-aliasing factor (0-10):`);

  const file = path.join(ctx.tmp, 'mode1.pgm');
  renderNative(['--mode', '1', '--seed', '4711', '--density', '20', '--wind', '3', '--aa', '2'], file);
  assert.equal(firstDifference(await canvasPixels(page), readPgm(file)), null);

  // Shown at 4:3, however tall its pixels.
  const box = await page.$eval('#screen', (e) => e.getBoundingClientRect().toJSON());
  assert.ok(Math.abs(box.width * 3 - box.height * 4) <= 4, `shown at ${box.width}x${box.height}`);
  assert.equal(await page.$eval('#seed', (e) => e.textContent), '4711');
  assert.equal(await page.$eval('#command', (e) => e.textContent),
    'vaporillantrix-render --mode 1 --density 20 --wind 3 --aa 2 --seed 4711');

  await page.keyboard.press('x');
  await waitState(page, 'credits');
  assert.equal(await consoleText(page), creditsText);
  await page.close();
});

// The largest picture, answered ahead: the menu key and all three numbers
// typed before the prompts show. Resolves once it is painted, with the time
// from opening the canvas to the wait for the key.
async function paintLargest(ctx, seed) {
  const page = await openPage(ctx.browser, ctx.origin, `?seed=${seed}`);
  await waitState(page, 'menu');
  await page.keyboard.press('5');
  await page.keyboard.type('1000 10 10');
  await page.keyboard.press('Enter');
  await waitState(page, 'waiting');
  const log = await stateLog(page);
  const ms = log.find((e) => e.state === 'waiting').ms - log.find((e) => e.state === 'painting').ms;
  return { page, ms };
}

check('the largest picture pixel for pixel, its speed, and a tap for the key', async (ctx) => {
  const file = path.join(ctx.tmp, 'mode5.pgm');
  const args = ['--mode', '5', '--seed', '1990', '--density', '1000', '--wind', '10', '--aa', '10'];
  // The page paints on one thread (more would need headers no plain server
  // sends), so it is held to the native renderer on one thread; the ratio to
  // the renderer on every core is printed too. The best of ten on each
  // side, taken in turn, so that the machine's load weighs on both alike.
  // The machine is shared, and a burst of load slows the browser's several
  // processes more than the native renderer, so over the limit ten more
  // are taken on each side, twice at most, and the best of all compared.
  let ratio = Infinity;
  let page = null;
  let nativeMs = Infinity;
  let everyCoreMs = Infinity;
  let pageMs = Infinity;
  for (let set = 1; set <= 3 && ratio > 3; ++set) {
    for (let round = 0; round < 10; ++round) {
      nativeMs = Math.min(nativeMs, renderNative([...args, '--threads', '1'], file));
      everyCoreMs = Math.min(everyCoreMs, renderNative(args, file));
      // The page before closed first, so that only one is open while painting.
      if (page) await page.close();
      const run = await paintLargest(ctx, 1990);
      pageMs = Math.min(pageMs, run.ms);
      page = run.page;
    }
    ratio = pageMs / nativeMs;
    console.log(`mode 5, density 1000, wind 10, anti-aliasing 10: the page paints in ${pageMs.toFixed(0)} ms ` +
      `(presents included), the native renderer takes ${nativeMs.toFixed(0)} ms as a whole process on one ` +
      `thread: ${ratio.toFixed(2)}x; on every core ${everyCoreMs.toFixed(0)} ms: ` +
      `${(pageMs / everyCoreMs).toFixed(2)}x (best of ${10 * set} each)`);
  }
  assert.equal(firstDifference(await canvasPixels(page), readPgm(file)), null);
  assert.ok(ratio <= 3, `the page took ${ratio.toFixed(2)} times the native renderer's time on one thread, the best of 30 each`);

  await page.click('#screen');
  await waitState(page, 'credits');
  assert.equal(await consoleText(page), creditsText);
  await page.close();
});

check('a cursor key at the menu, and a key that ends the passes early', async (ctx) => {
  const file = path.join(ctx.tmp, 'mode5.pgm');
  renderNative(['--mode', '5', '--seed', '3', '--density', '1000', '--wind', '10', '--aa', '10'], file);
  // The key is handed to the page from inside it, at the first turn of its
  // event loop once the picture has opened: the passes give the loop a turn at
  // each present, so the key comes while they run however fast the machine is
  // (a key sent from here after seeing the state could come only once they
  // are done). The page is tried afresh should it come too late all the same.
  const attempts = 3;
  for (let attempt = 1; ; attempt += 1) {
    const page = await openPage(ctx.browser, ctx.origin, '?seed=3');
    await waitState(page, 'menu');
    // A cursor key reaches the menu as a key without a character: the default.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.type('1000 10 10');
    await page.evaluate(() => {
      const watch = new MutationObserver(() => {
        if (document.body.dataset.state !== 'painting') return;
        watch.disconnect();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'q', bubbles: true }));
      });
      watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
    });
    await page.keyboard.press('Enter');
    await waitState(page, 'credits');
    const states = (await stateLog(page)).map((e) => e.state);
    const shown = await canvasPixels(page);
    const ranToTheEnd = firstDifference(shown, readPgm(file)) === null;
    if ((states.includes('waiting') || ranToTheEnd) && attempt < attempts) {
      await page.close();
      continue;
    }
    assert.ok(!states.includes('waiting'), `the program waited for its key: ${states}`);
    assert.deepEqual(states.slice(-2), ['painting', 'credits']);
    assert.deepEqual([shown.width, shown.height], [1024, 768]);
    assert.ok(!ranToTheEnd, 'the passes ran to the end');
    assert.equal(await consoleText(page), creditsText);
    await page.close();
    break;
  }
});

// ---- Save PNG: the batch renderer's own file of the picture, byte for byte
// (the same encoder, the pixel shape of 320x200, the Comment with the page's
// command), as the browser downloads it.
async function downloadedPng(ctx, page, name) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, 'download-'));
  const session = await ctx.browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir, eventsEnabled: true });
  const done = new Promise((resolve, reject) => {
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') resolve();
      else if (event.state === 'canceled') reject(new Error('the download was canceled'));
    });
  });
  await page.click('#save');
  await done;
  await session.detach();
  return fs.readFileSync(path.join(dir, name));
}

check('Save PNG downloads the renderer\'s own file, byte for byte', async (ctx) => {
  for (const [mode, seed, counts] of [['1', 4711, ['20', '3', '2']], ['5', 7, ['250', '3', '2']]]) {
    const page = await openPage(ctx.browser, ctx.origin, `?seed=${seed}`);
    await waitState(page, 'menu');
    await page.keyboard.press(mode);
    await page.keyboard.type(counts.join(' '));
    await page.keyboard.press('Enter');
    await waitState(page, 'waiting');
    const file = path.join(ctx.tmp, `save-mode${mode}.png`);
    renderNative(['--mode', mode, '--seed', String(seed), '--density', counts[0], '--wind', counts[1],
      '--aa', counts[2]], file);
    const saved = await downloadedPng(ctx, page, `vaporillantrix-${seed}.png`);
    assert.ok(saved.equals(fs.readFileSync(file)), `mode ${mode}: the saved file is not the renderer's`);
    await page.close();
  }
});

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vaporillantrix-page-'));
  const server = await serve(siteDir);
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args,
    userDataDir: path.join(tmp, 'profile'),
  });
  const ctx = { browser, origin: `http://127.0.0.1:${server.address().port}`, tmp };
  let failed = 0;
  try {
    for (const { name, run } of checks) {
      try {
        await run(ctx);
        console.log(`ok: ${name}`);
      } catch (error) {
        failed += 1;
        console.log(`FAILED: ${name}\n  ${error.stack || error}`);
      }
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  console.log(failed ? `${failed} of ${checks.length} page checks failed` : `all ${checks.length} page checks passed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
