'use strict';
// The web page in headless Chromium: its texts byte for byte, its line
// editing, pastes and type-ahead, the keys after its controls and Tab between
// them, its pictures pixel for pixel against the batch renderer's and their
// size on the page, a key ending the passes, the credits, a bad seed, a
// failed load, what assistive technology is told, and its saved PNG against
// the renderer's file. Its speed is measured by page_bench.js, not here.
//
//   node page_test.js SITE_DIR RENDER_TOOL
//
// Needs puppeteer-core (NODE_PATH) and Chromium on PATH. Exits 1 on a failure.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { stateTimeoutMs, start, renderNative, readPgm, openPage, waitState, stateLog } = require('./page_common.js');

const [siteDir, renderTool] = process.argv.slice(2);
if (!siteDir || !renderTool) {
  console.error('usage: node page_test.js SITE_DIR RENDER_TOOL');
  process.exit(2);
}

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

const prompt = 'Type in cloud density (0-1000):';
const promptsHead = `VAPORILLANTRIX v0.9\n\n${prompt}`;
const laterPrompts = 'Type in wind velocity (0-10):Type in anti-aliasing factor (0-10):';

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

// The window size that the pictures' displayed sizes are checked in.
const desktop = { width: 1280, height: 800 };

// The ramp's colour of palette index v, on 8 bits: entry v shows the register
// loaded with red = green = 63 - (255 - v) / 4, blue = 63.
function rampColour(v) {
  const level6 = 63 - Math.trunc((255 - v) / 4);
  const level8 = (level6 << 2) | (level6 >> 4);
  return [level8, level8, 255];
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

// ---- The checks, each in a fresh page.
const checks = [];
const check = (name, run) => checks.push({ name, run });

// The picture's place on the page: the canvas shown, its size in CSS pixels
// and its store's, and its accessible name.
function shownCanvas(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('#stage canvas')].filter((c) => !c.hidden);
    return shown.map((c) => {
      const box = c.getBoundingClientRect();
      return { id: c.id, width: box.width, height: box.height, store: [c.width, c.height],
        rendering: c.style.imageRendering };
    });
  });
}

// The accessible names of the page's images.
async function imageNames(page) {
  const names = [];
  const walk = (node) => {
    if (node.role === 'img' || node.role === 'image') names.push(node.name);
    (node.children || []).forEach(walk);
  };
  walk(await page.accessibility.snapshot({ interestingOnly: false }));
  return names;
}

const newsText = (page) => page.$$eval('#news p', (items) => items.map((p) => p.textContent));
const keysLabel = (page) => page.$eval('#keys', (e) => e.getAttribute('aria-label'));

check('menu, line editing, an error line, type-ahead, a 320x200 picture, its size and names, the credits', async (ctx) => {
  const page = await openPage(ctx.browser, ctx.origin, '?seed=4711', { viewport: desktop });
  await waitState(page, 'menu');
  assert.equal(await consoleText(page), menuText);
  assert.equal(await page.$eval('meta[charset]', (e) => e.getAttribute('charset').toLowerCase()), 'utf-8');
  assert.deepEqual(await newsText(page), [menuText.trim()]);
  assert.equal(await keysLabel(page), 'CHOOSE VIDEOMODE:');
  assert.equal(await page.$eval('#save', (e) => e.disabled), true, 'Save PNG before a picture');
  // The code's size was known, and all of it counted as it came.
  assert.deepEqual(await page.$eval('#progress', (e) => [e.max > 1, e.value === e.max]), [true, true]);

  await page.keyboard.press('1');
  await waitState(page, 'prompts');
  assert.equal(await consoleText(page), promptsHead, 'the menu key is not echoed');
  assert.equal(await keysLabel(page), prompt);

  // Backspace takes back the last digit typed; 1001 is out of range. What
  // is typed is not announced again: only what the program writes.
  await page.keyboard.type('10017');
  await page.keyboard.press('Backspace');
  await waitConsole(page, `${promptsHead}1001`);
  assert.deepEqual(await newsText(page), [menuText.trim(), promptsHead]);
  await page.keyboard.press('Enter');
  const afterError = `${promptsHead}1001\nError 0x20AC: Number must be within range 0-1000 !\nType in cloud density:`;
  await waitConsole(page, afterError);
  assert.deepEqual((await newsText(page)).slice(-1),
    ['Error 0x20AC: Number must be within range 0-1000 !\nType in cloud density:']);
  assert.equal(await keysLabel(page), 'Type in cloud density:');

  // Three numbers on one line answer all three prompts; sent as a phone's
  // keyboard sends text, with no key events.
  await page.keyboard.sendCharacter('20 3 2');
  await page.keyboard.press('Enter');
  await waitState(page, 'waiting');
  assert.equal(await consoleText(page), `${afterError}20 3 2\n${laterPrompts}`);

  const file = path.join(ctx.tmp, 'mode1.pgm');
  renderNative(renderTool, ['--mode', '1', '--seed', '4711', '--density', '20', '--wind', '3', '--aa', '2'], file);
  assert.equal(firstDifference(await canvasPixels(page), readPgm(file)), null);

  // In a 1280x800 window: three times 320x240, the columns repeated three
  // times and the rows four, then smoothly to 720 rows, each alike.
  assert.deepEqual(await shownCanvas(page),
    [{ id: 'view', width: 960, height: 720, store: [960, 800], rendering: 'auto' }]);
  assert.equal(await page.$eval('#seed', (e) => e.textContent), '4711');
  assert.equal(await page.$eval('#command', (e) => e.textContent),
    'vaporillantrix-render --mode 1 --density 20 --wind 3 --aa 2 --seed 4711');
  assert.deepEqual(await imageNames(page), ['A cloudy sky in 256 colours, 320x200, seed 4711']);
  assert.equal(await page.evaluate(() => window.location.search), '?seed=4711');
  assert.equal(await page.$eval('#save', (e) => e.disabled), false, 'Save PNG once painted');
  assert.equal(await page.$eval('#hint', (e) => e.checkVisibility()), true);
  assert.equal(await keysLabel(page), 'A key or a tap continues.');

  await page.keyboard.press('x');
  await waitState(page, 'credits');
  await waitConsole(page, creditsText);
  // The program has ended: nothing typed is echoed.
  await page.keyboard.type('12');
  await page.keyboard.press('Enter');
  await page.keyboard.sendCharacter('34\n');
  assert.equal(await consoleText(page), creditsText);
  await page.close();
});

check('the largest picture pixel for pixel, its size, and a tap for the key', async (ctx) => {
  const file = path.join(ctx.tmp, 'mode5.pgm');
  renderNative(renderTool, ['--mode', '5', '--seed', '1990', '--density', '1000', '--wind', '10', '--aa', '10'], file);
  // Answered ahead: the menu key and all three numbers typed before the
  // prompts show.
  const page = await openPage(ctx.browser, ctx.origin, '?seed=1990', { viewport: desktop });
  await waitState(page, 'menu');
  await page.keyboard.press('5');
  await page.keyboard.type('1000 10 10');
  await page.keyboard.press('Enter');
  await waitState(page, 'waiting');
  assert.equal(firstDifference(await canvasPixels(page), readPgm(file)), null);
  // 1:1 fits in 1280x800: each pixel one pixel of the screen.
  assert.deepEqual(await shownCanvas(page),
    [{ id: 'screen', width: 1024, height: 768, store: [1024, 768], rendering: 'pixelated' }]);

  await page.click('#screen');
  await waitState(page, 'credits');
  await waitConsole(page, creditsText);
  await page.close();
});

check('a cursor key at the menu, and a key at a chosen look that ends the passes', async (ctx) => {
  const file = path.join(ctx.tmp, 'mode5.pgm');
  renderNative(renderTool, ['--mode', '5', '--seed', '3', '--density', '1000', '--wind', '10', '--aa', '10'], file);
  const page = await openPage(ctx.browser, ctx.origin, '?seed=3');
  await waitState(page, 'menu');
  // A cursor key reaches the menu as a key without a character: the default.
  await page.keyboard.press('ArrowUp');
  await waitState(page, 'prompts');
  await page.keyboard.type('1000 10 10');
  // The key comes at the 200th look at the keyboard, which the passes make
  // long before they are done, however fast the machine is. Save PNG is
  // seen as the picture opens.
  await page.evaluate(() => {
    Module.page.keyAtLook(200, 'q');
    window.saveWhilePainting = [];
    const watch = new MutationObserver(() => {
      if (document.body.dataset.state === 'painting')
        window.saveWhilePainting.push(document.getElementById('save').disabled);
    });
    watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  });
  await page.keyboard.press('Enter');
  await waitState(page, 'credits');
  const states = (await stateLog(page)).map((e) => e.state);
  assert.deepEqual(states.slice(-2), ['painting', 'credits'], `the program waited for its key: ${states}`);
  assert.deepEqual(await page.evaluate(() => window.saveWhilePainting), [true]);
  const shown = await canvasPixels(page);
  assert.deepEqual([shown.width, shown.height], [1024, 768]);
  assert.notEqual(firstDifference(shown, readPgm(file)), null, 'the passes ran to the end');
  await waitConsole(page, creditsText);
  assert.equal(await page.$eval('#save', (e) => e.disabled), true, 'an unfinished picture is not saved');
  await page.close();
});

check('pasted lines, a tab, Backspace across a wrapped line', async (ctx) => {
  const page = await openPage(ctx.browser, ctx.origin, '?seed=5');
  await waitState(page, 'menu');
  await page.keyboard.press('1');
  await waitState(page, 'prompts');
  // The prompt and 49 digits fill the row; the 50th wraps to the next, and
  // taking it back leaves the cursor at the end of the row above.
  await page.keyboard.sendCharacter('1'.repeat(50));
  await waitConsole(page, `${promptsHead}${'1'.repeat(49)}\n1`);
  await page.keyboard.press('Backspace');
  await waitConsole(page, `${promptsHead}${'1'.repeat(49)}`);
  for (let k = 0; k < 49; ++k) await page.keyboard.press('Backspace');
  await waitConsole(page, promptsHead);
  // A tab shows as far as the next tab stop, and is a space to the program;
  // and a pasted line end ends the line.
  await page.keyboard.sendCharacter('7\t10 10\n');
  await waitState(page, 'waiting');
  assert.equal(await consoleText(page), `${promptsHead}7${' '.repeat(8)}10 10\n${laterPrompts}`);
  assert.equal(await page.$eval('#command', (e) => e.textContent),
    'vaporillantrix-render --mode 1 --density 7 --wind 10 --aa 10 --seed 5');
  await page.close();

  // The paste, a line and its line end at once, and lines each with
  // their own.
  for (const paste of [['1000 10 10\n'], ['100\n2\n2\n'], ['100\r\n', '2\r', '2\r\n']]) {
    const again = await openPage(ctx.browser, ctx.origin, '?seed=5');
    await waitState(again, 'menu');
    await again.keyboard.press('1');
    await waitState(again, 'prompts');
    for (const text of paste) await again.keyboard.sendCharacter(text);
    await waitState(again, 'waiting');
    const numbers = paste.join('').split(/\s+/).filter((t) => t !== '');
    assert.equal(await again.$eval('#command', (e) => e.textContent),
      `vaporillantrix-render --mode 1 --density ${numbers[0]} --wind ${numbers[1]} --aa ${numbers[2]} --seed 5`);
    await again.close();
  }
});

check('keys after each control, and Tab between the console and the controls', async (ctx) => {
  const page = await openPage(ctx.browser, ctx.origin, '?seed=6', { viewport: desktop });
  await waitState(page, 'menu');
  const focused = () => page.evaluate(() => document.activeElement.id);
  // Tab is no key for the program: it moves to the first control, and
  // Shift+Tab back to the console.
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'fullscreen');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  assert.equal(await focused(), 'keys');
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'menu');

  // A key typed while a control has the focus goes to the program.
  await page.keyboard.press('Tab');
  await page.keyboard.press('1');
  await waitState(page, 'prompts');
  await page.click('#fullscreen');
  assert.equal(await focused(), 'keys');
  await page.keyboard.type('0 0 0');
  await page.keyboard.press('Enter');
  await waitState(page, 'waiting');
  await page.click('#save');
  assert.equal(await focused(), 'keys');
  await page.click('#fullscreen');
  await page.keyboard.press('x');
  await waitState(page, 'credits');
  await page.close();
});

check('a bad seed is said, the clock chooses, and the address names its seed', async (ctx) => {
  for (const bad of ['abc', '99999', '-1']) {
    const page = await openPage(ctx.browser, ctx.origin, `?seed=${bad}`);
    await waitState(page, 'menu');
    const notice = await page.$eval('#notice', (e) => (e.hidden ? '' : e.textContent));
    assert.ok(notice.includes(`"${bad}"`) && notice.includes('0 to 65535'), `the notice: ${notice}`);
    assert.equal(await consoleText(page), menuText);
    if (bad === 'abc') {
      await page.keyboard.press('1');
      await page.keyboard.sendCharacter('0 0 0\n');
      await waitState(page, 'waiting');
      const seed = await page.$eval('#seed', (e) => e.textContent);
      assert.equal(await page.evaluate(() => window.location.search), `?seed=${seed}`);
    }
    await page.close();
  }
});

check('a program that cannot be loaded is said, once, in a state of its own', async (ctx) => {
  const page = await openPage(ctx.browser, ctx.origin, '', {
    before: async (p) => {
      await p.setRequestInterception(true);
      p.on('request', (r) => (r.url().endsWith('.wasm') ? r.respond({ status: 404, body: '' }) : r.continue()));
    },
  });
  await waitState(page, 'error');
  assert.equal(await page.$eval('#failure', (e) => e.textContent),
    'The program could not be loaded. Reloading the page may help.');
  assert.equal(await page.$eval('#loading', (e) => e.checkVisibility()), false);
  assert.equal(await consoleText(page), '');
  await page.close();
});

check('without scripts, a sentence says what the page needs', async (ctx) => {
  const page = await ctx.browser.newPage();
  await page.setJavaScriptEnabled(false);
  await page.goto(`${ctx.origin}/`);
  assert.match(await page.$eval('main', (e) => e.innerText.trim()), /^Vaporillantrix runs here in your browser, and needs JavaScript/);
  assert.equal(await page.$eval('#controls', (e) => e.checkVisibility()), false);
  await page.close();
});

check('on a phone, tap here to type', async (ctx) => {
  const page = await openPage(ctx.browser, ctx.origin, '?seed=7', {
    viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  });
  await waitState(page, 'menu');
  assert.equal(await page.$eval('#tap', (e) => e.checkVisibility()), true);
  await page.tap('#terminal');
  await page.keyboard.sendCharacter('1');
  await waitState(page, 'prompts');
  assert.equal(await page.$eval('#tap', (e) => e.checkVisibility()), true);
  await page.keyboard.sendCharacter('0 0 0\n');
  await waitState(page, 'waiting');
  assert.equal(await page.$eval('#tap', (e) => e.checkVisibility()), false);
  await page.tap('#stage');
  await waitState(page, 'credits');
  await page.close();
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
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: ctx.downloads });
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
    renderNative(renderTool, ['--mode', mode, '--seed', String(seed), '--density', counts[0], '--wind', counts[1],
      '--aa', counts[2]], file);
    const saved = await downloadedPng(ctx, page, `vaporillantrix-${seed}.png`);
    assert.ok(saved.equals(fs.readFileSync(file)), `mode ${mode}: the saved file is not the renderer's`);
    await page.close();
  }
});

async function main() {
  const ctx = await start(siteDir);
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
    await ctx.close();
  }
  console.log(failed ? `${failed} of ${checks.length} page checks failed` : `all ${checks.length} page checks passed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
