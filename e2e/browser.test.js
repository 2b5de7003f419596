// Browser tests: the viewer, the explorer extension, and the two IIIF viewers on the
// documents of a running stand-in host (started by e2e/run, which sets the environment).

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BASE = process.env.E2E_BASE_URL;               // e.g. http://127.0.0.1:8043
const SERIES = process.env.E2E_SERIES;               // a whole-slide series of the sample
const NPM = process.env.E2E_NPM_MODULES;             // node_modules with mirador and openseadragon
const OUT = process.env.E2E_OUTPUT || '.';           // where screenshots are written
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

let browser;

before(async () => {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
});

after(async () => {
  if (browser) {
    await browser.close();
  }
});

// The pages name a content-delivery network that is not reachable here: serve the npm copies.
async function routeExternal(page) {
  await page.route(/^https:\/\/cdn\.jsdelivr\.net\/npm\/(mirador|openseadragon)@[^/]+\/(.*)$/, (route) => {
    const match = route.request().url().match(/^https:\/\/cdn\.jsdelivr\.net\/npm\/([^@]+)@[^/]+\/(.*)$/);
    const file = path.join(NPM, match[1], match[2]);
    if (fs.existsSync(file)) {
      route.fulfill({ path: file });
    } else {
      route.fulfill({ status: 404, body: '' });
    }
  });
  await page.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) =>
    route.fulfill({ status: 200, contentType: 'text/css', body: '' }));
}

// Counts the distinct colours of a screenshot region by reading it back through a canvas.
async function countColours(page, png) {
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + base64;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, image.width, image.height).data;
    const colours = new Set();
    for (let i = 0; i < data.length; i += 4 * 7) {
      colours.add((data[i] >> 3) << 10 | (data[i + 1] >> 3) << 5 | (data[i + 2] >> 3));
    }
    return colours.size;
  }, png.toString('base64'));
}

function collectResponses(page, pattern) {
  const seen = [];
  page.on('response', (response) => {
    if (pattern.test(response.url())) {
      seen.push({ url: response.url(), status: response.status(),
                  type: response.headers()['content-type'] || '' });
    }
  });
  return seen;
}

async function waitFor(predicate, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (predicate()) {
      return true;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return predicate();
}

test('the viewer shows the sample slide', async () => {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
  const tiles = collectResponses(page, /\/wsi\/tiles\//);
  await page.goto(`${BASE}/wsi/app/viewer.html?series=${SERIES}`);

  assert.ok(await waitFor(() => tiles.filter((t) => t.status === 200).length >= 4, 20000),
            `tiles loaded: ${JSON.stringify(tiles)}`);
  for (const tile of tiles) {
    assert.strictEqual(tile.status, 200, tile.url);
    assert.match(tile.type, /^image\/(jpeg|png)/);
  }
  await page.waitForTimeout(1000);

  const png = await page.screenshot({ path: path.join(OUT, 'viewer.png') });
  const colours = await countColours(page, png);
  assert.ok(colours > 20, `the screenshot holds only ${colours} colours`);
  await page.close();
});

test('the viewer reports a missing series parameter', async () => {
  const page = await browser.newPage();
  const dialog = new Promise((resolve) => page.once('dialog', async (d) => {
    resolve(d.message());
    await d.dismiss();
  }));
  await page.goto(`${BASE}/wsi/app/viewer.html`);
  assert.strictEqual(await dialog, 'Error - No series ID specified!');
  await page.close();
});

test('Mirador opens the manifest and shows the slide', async () => {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
  await routeExternal(page);
  const iiif = collectResponses(page, /\/wsi\/iiif\//);
  const manifest = `${BASE}/wsi/iiif/series/${SERIES}/manifest.json`;
  await page.goto(`${BASE}/wsi/app/mirador.html?iiif-content=${encodeURIComponent(manifest)}`);

  const images = () => iiif.filter((r) => r.status === 200 && /\/tiles\/.*\.jpg$/.test(r.url));
  assert.ok(await waitFor(() => images().length >= 1, 30000), `IIIF answers: ${JSON.stringify(iiif)}`);
  assert.ok(iiif.some((r) => r.url.endsWith('/manifest.json') && r.status === 200));
  for (const r of iiif) {
    assert.strictEqual(r.status, 200, r.url);
  }
  await page.waitForTimeout(1500);
  const png = await page.screenshot({ path: path.join(OUT, 'mirador.png') });
  assert.ok(await countColours(page, png) > 20);
  await page.close();
});

// The manifest the page hands to Mirador, seen through a stand-in for Mirador's script that keeps
// the configuration it is given.
test('the Mirador page opens the manifest that its parameters name', async () => {
  const page = await browser.newPage();
  await page.route(/^https:\/\/cdn\.jsdelivr\.net\/npm\/mirador@/, (route) => route.fulfill({
    contentType: 'application/javascript',
    body: 'window.Mirador = { viewer: (config) => { window.miradorConfiguration = config; } };',
  }));
  await page.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) =>
    route.fulfill({ status: 200, contentType: 'text/css', body: '' }));

  const cases = [
    ['?iiif-content=a.json', [{ manifestId: 'a.json' }]],
    ['?manifest=b.json', [{ manifestId: 'b.json' }]],
    ['?iiif-content=a.json&manifest=b.json', [{ manifestId: 'a.json' }]],
    // Present but empty is not absent: the other parameter is not read.
    ['?iiif-content=&manifest=b.json', [{ manifestId: '' }]],
    ['', []],
  ];
  for (const [query, windows] of cases) {
    await page.goto(`${BASE}/wsi/app/mirador.html${query}`);
    const configuration = await page.evaluate(() => window.miradorConfiguration);
    assert.deepStrictEqual(configuration, { id: 'mirador', windows }, query);
  }
  await page.close();
});

test('OpenSeadragon opens the tiled image information and loads tiles', async () => {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
  await routeExternal(page);
  const iiif = collectResponses(page, /\/wsi\/iiif\//);
  const info = `${BASE}/wsi/iiif/tiles/${SERIES}/info.json`;
  await page.goto(`${BASE}/wsi/app/openseadragon.html?image=${encodeURIComponent(info)}`);

  const tiles = () => iiif.filter((r) => r.status === 200 && /\/\d+,\d+,\d+,\d+\/.*default\.jpg$/.test(r.url));
  assert.ok(await waitFor(() => tiles().length >= 2, 30000), `IIIF answers: ${JSON.stringify(iiif)}`);
  for (const r of iiif) {
    assert.strictEqual(r.status, 200, r.url);
  }
  await page.waitForTimeout(1000);
  const png = await page.screenshot({ path: path.join(OUT, 'openseadragon.png') });
  assert.ok(await countColours(page, png) > 20);
  await page.close();
});

async function openExplorerSeries(context, series) {
  const page = await context.newPage();
  await page.goto(`${BASE}/app/explorer.html#series?uuid=${series}`);
  return page;
}

test('the explorer shows the buttons of a whole-slide series, in order, with their addresses', async () => {
  const context = await browser.newContext();
  const page = await openExplorerSeries(context, SERIES);
  await page.waitForSelector('#wsi-button');
  await page.waitForSelector('#series-iiif-button');

  // Each button goes right after "series-info", before the ones inserted earlier.
  const order = await page.$$eval('#series-info ~ a', (links) => links.map((a) => a.id));
  assert.deepStrictEqual(order, ['mirador-button', 'openseadragon-button', 'wsi-button']);
  assert.strictEqual(await page.textContent('#wsi-button'), 'Whole-Slide Imaging Viewer');

  const expected = {
    '#wsi-button': `/wsi/app/viewer.html?series=${SERIES}`,
    '#openseadragon-button': `/wsi/app/openseadragon.html?image=../iiif/tiles/${SERIES}/info.json`,
    '#mirador-button': `/wsi/app/mirador.html?iiif-content=../iiif/series/${SERIES}/manifest.json`,
  };
  for (const [selector, address] of Object.entries(expected)) {
    const [popup] = await Promise.all([context.waitForEvent('page'), page.click(selector)]);
    assert.strictEqual(popup.url(), BASE + address);
    await popup.close();
  }

  // Showing the page again leaves one copy of each entry.
  await page.evaluate(() => $('#series').trigger('pagebeforeshow'));
  await page.waitForTimeout(1000);
  for (const id of ['wsi-button', 'openseadragon-button', 'mirador-button', 'series-iiif-button']) {
    assert.strictEqual(await page.locator('#' + id).count(), 1, id);
  }
  await context.close();
});

test('the explorer copies the absolute manifest address', async () => {
  const context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: BASE });
  const page = await openExplorerSeries(context, SERIES);
  await page.waitForSelector('#series-iiif-button a');
  await page.click('#series-iiif-button a');
  await page.waitForFunction(() => $('#series-iiif-button').attr('data-icon') === 'check');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.strictEqual(copied, `${BASE}/wsi/iiif/series/${SERIES}/manifest.json`);
  await context.close();
});

test('the explorer gives a series that is not whole-slide only the IIIF entries', async () => {
  const context = await browser.newContext();
  const page = await openExplorerSeries(context, process.env.E2E_PLAIN_SERIES);
  await page.waitForSelector('#series-iiif-button');
  await page.waitForSelector('#mirador-button');
  assert.strictEqual(await page.locator('#wsi-button').count(), 0);
  assert.strictEqual(await page.locator('#openseadragon-button').count(), 0);
  await context.close();
});
