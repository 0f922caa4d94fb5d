'use strict';
// What the page's browser test and its benchmark share: a plain static server
// for the site, headless Chromium, the native renderer's pictures, and
// waiting on the page's state.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

// How long any one state may take to come: only a hang reaches it.
const stateTimeoutMs = 60000;

// ---- A plain static server for the site, as any web server would be.
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

// Serves dir; paths listed in `missing` answer 404 as if absent.
function serve(dir, missing = new Set()) {
  const root = path.resolve(dir);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://page').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (missing.has(name) || !file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Content-Length': fs.statSync(file).size,
    });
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

// Headless Chromium with a profile in a fresh temporary folder, and the
// site served; close() ends both and removes the folder.
async function start(siteDir, missing) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vaporillantrix-page-'));
  const server = await serve(siteDir, missing);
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
  // Files the page saves go to the temporary folder, never the user's own.
  const downloads = path.join(tmp, 'downloads');
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  return {
    browser,
    origin: `http://127.0.0.1:${server.address().port}`,
    tmp,
    downloads,
    async close() {
      await browser.close();
      server.close();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// ---- The native renderer: its file, and the whole process's time.
function renderNative(renderTool, args, outFile) {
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

// ---- The page.
// A fresh page at origin/query; `before` sets the page up before it loads
// (a phone's screen, say, or a request held back).
async function openPage(browser, origin, query, { viewport = { width: 1024, height: 800 }, before } = {}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  if (before) await before(page);
  await page.goto(`${origin}/${query}`, { waitUntil: 'domcontentloaded' });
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

async function stateLog(page) {
  return page.evaluate(() => Module.page.log.map(([state, ms]) => ({ state, ms })));
}

module.exports = { stateTimeoutMs, start, renderNative, readPgm, openPage, waitState, stateLog };
