// Loads the top-10 page of a running duplora-scores in Debian's Chromium and
// checks what a visitor sees: no horizontal scrolling at 360 px, the numbers'
// right edges in line with their titles', names whole, the pictures loaded,
// the dark variant when the visitor prefers it, and no axe-core violations.
// Screenshots at phone and desktop width go to the artefact folder.
//
// A score's own page: its row marked among five places above and five below,
// "du" in both charts, the sentence of how it compares.
//
//   node check_page.js BASE_URL ARTIFACT_FOLDER SCORE_PAGE_URL
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const [base, artifacts, scorePage] = process.argv.slice(2);
const widths = {phone: 360, tablet: 768, desktop: 1280};

let failures = 0;
let passes = 0;
function expect(name, condition, detail) {
  if (condition) {
    passes++;
  } else {
    failures++;
    console.log(`FAIL: ${name}${detail === undefined ? '' : ': ' + JSON.stringify(detail)}`);
  }
}

// What the page's layout says, measured in the browser.
function measure() {
  const scroller = document.scrollingElement;
  const tables = [...document.querySelectorAll('table.scores')].map((table) => {
    const rows = [...table.rows];
    // The right edge of each cell's text (not of the cell), column by column.
    const columns = [0, 2, 3, 4].map((column) => rows.map((row) => {
      const range = document.createRange();
      range.selectNodeContents(row.cells[column]);
      return Math.round(range.getBoundingClientRect().right * 10) / 10;
    }));
    const names = rows.slice(1).map((row) => {
      const cell = row.cells[1];
      const range = document.createRange();
      range.selectNodeContents(cell);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      // Words (up to a blank or after a hyphen) split over two lines that
      // would have fitted the column whole.
      const style = getComputedStyle(cell);
      const room = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const text = cell.firstChild;
      const split = [];
      for (const word of text ? text.textContent.matchAll(/[^\s-]+-?/g) : []) {
        const part = document.createRange();
        part.setStart(text, word.index);
        part.setEnd(text, word.index + word[0].length);
        const rects = [...part.getClientRects()];
        const width = rects.reduce((sum, r) => sum + r.width, 0);
        if (new Set(rects.map((r) => Math.round(r.top))).size > 1 && width <= room)
          split.push(word[0]);
      }
      return {text: cell.textContent, cut: cell.scrollWidth > cell.clientWidth + 1, lines, split};
    });
    const dates = rows.slice(1).map((row) => row.cells[4].innerText.trim());
    const headings = [...rows[0].cells].map((cell) => cell.innerText.trim());
    return {columns, names, dates, headings};
  });
  const background = getComputedStyle(document.body).backgroundColor;
  const images = [...document.images].map((image) => ({src: image.getAttribute('src'), width: image.naturalWidth}));
  return {
    overflow: scroller.scrollWidth - scroller.clientWidth,
    width: window.innerWidth,
    // The chart's smallest text as drawn, in CSS pixels.
    chartText: Math.min(...[...document.querySelectorAll('svg.chart')].flatMap((svg) => {
      const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
      return [...svg.querySelectorAll('text')].map((text) => parseFloat(getComputedStyle(text).fontSize) * scale);
    })),
    total: (document.querySelector('.charts .total') || {}).textContent,
    tables,
    background,
    images,
    headings: [...document.querySelectorAll('h1, h2, h3')].map((h) => Number(h.tagName[1])),
    preview: Object.fromEntries([...document.querySelectorAll('meta[property^="og:"], meta[name^="twitter:"]')]
      .map((meta) => [meta.getAttribute('property') || meta.getAttribute('name'), meta.content])),
    game: (document.querySelector('footer .game a') || {}).href,
  };
}

function luminance(rgb) {
  const [r, g, b] = rgb.match(/\d+/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

async function check(page, url, label, scheme, screenshot) {
  await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
  const answer = await page.goto(url, {waitUntil: 'load'});
  expect(`${label}: status`, [200, 304].includes(answer.status()), answer.status());
  const m = await page.evaluate(measure);
  expect(`${label}: no horizontal scrolling`, m.overflow <= 0, m.overflow);
  for (const [t, table] of m.tables.entries()) {
    for (const [c, edges] of table.columns.entries()) {
      const spread = Math.max(...edges) - Math.min(...edges);
      expect(`${label}: table ${t}, column ${c}: right edges in line`, spread <= 1, edges);
    }
    // A phone shows the day without its year and short headings.
    const phone = m.width <= 480;
    expect(`${label}: table ${t}: dates`, table.dates.every((d) => (phone ? /^\d\d\.\d\d\.$/ : /^\d\d\.\d\d\.\d{4}$/).test(d)),
           table.dates);
    expect(`${label}: table ${t}: headings`, table.headings.join() ===
           (phone ? 'Pl.,Name,Vers.,Zeit,Datum' : 'Platz,Name,Versuche,Zeit,Datum'), table.headings);
    for (const name of table.names) {
      expect(`${label}: table ${t}: name "${name.text}" whole`, !name.cut);
      expect(`${label}: table ${t}: name "${name.text}" breaks no word that fits`, name.split.length === 0,
             name.split);
      // A short name has room on one line, on a phone too.
      if (name.text.length <= 8)
        expect(`${label}: table ${t}: name "${name.text}" on one line`, name.lines === 1, name.lines);
    }
  }
  if (Number.isFinite(m.chartText)) {
    expect(`${label}: the chart's text at least 12 px`, m.chartText >= 12, m.chartText);
    expect(`${label}: the chart says how many games`, /^Gezählt aus (rund )?[\d.]+ Spiel(en)?\.$/.test(m.total), m.total);
  }
  // A link pasted into a chat: title, description, the logo by its full address.
  expect(`${label}: preview`, m.preview['og:title'] && m.preview['og:description'] &&
         m.preview['og:image'].startsWith('https://punkte.example.org/static/logo@3x.jpg') &&
         m.preview['og:url'].startsWith('https://punkte.example.org/') && m.preview['twitter:card'] === 'summary',
         m.preview);
  expect(`${label}: the way to the game`, m.game === 'https://www.example.org/duplora/', m.game);
  for (const image of m.images)
    expect(`${label}: picture ${image.src} loaded`, image.width > 0);
  const dark = luminance(m.background) < 0.2;
  expect(`${label}: ${scheme} colours`, dark === (scheme === 'dark'), m.background);
  expect(`${label}: headings in order`, m.headings[0] === 1 &&
         m.headings.every((level, i) => i === 0 || level <= m.headings[i - 1] + 1), m.headings);

  await page.evaluate(axeSource);
  const result = await page.evaluate(async () =>
    await axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa', 'best-practice']}}));
  const violations = result.violations.map((v) => ({id: v.id, nodes: v.nodes.map((n) => n.target.join(' '))}));
  expect(`${label}: axe-core finds nothing`, violations.length === 0, violations);
  if (screenshot)
    await page.screenshot({path: path.join(artifacts, screenshot), fullPage: true});
  return m;
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'duplora-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
  });
  try {
    const page = await browser.newPage();
    for (const [device, width] of Object.entries(widths)) {
      await page.setViewport({width, height: 800, deviceScaleFactor: device === 'phone' ? 2 : 1});
      for (const scheme of ['light', 'dark'])
        await check(page, base, `${device} ${scheme}`, scheme, `page-${device}-${scheme}.png`);
      // Five equal games share the first place in both lists; the sixth is sixth.
      const places = await page.evaluate(() => [...document.querySelectorAll('table.scores')].map(
        (table) => [...table.tBodies[0].rows].slice(0, 6).map((row) => row.cells[0].textContent).join()));
      expect(`${device}: ties share a place`, places.every((list) => list === '1,1,1,1,1,6'), places);
      // The best 100, as linked under all time's list.
      const longList = await page.evaluate(() => document.querySelector('p.more a').href);
      const l = await check(page, longList, `${device} best 100`, 'light', `top100-${device}-light.png`);
      expect(`${device} best 100: a hundred rows`, l.tables.length === 1 && l.tables[0].dates.length === 100,
             l.tables.map((t) => t.dates.length));
      await page.goto(base, {waitUntil: 'load'});
      const order = await page.evaluate(() => [...document.querySelectorAll('.lists h2')].map((h) => h.textContent));
      expect(`${device}: this month first`, /^Top 10 im /.test(order[0]) && order[1] === 'Top 10 aller Zeiten', order);
      // A month of the list, as linked from the page.
      const month = await page.evaluate(() => document.querySelector('nav.months a').href);
      const m = await check(page, month, `${device} month page`, 'light', `month-${device}-light.png`);
      expect(`${device} month page: a table`, m.tables.length === 1);
      // Last month leads back to the one before and on to this one.
      const steps = await page.evaluate(() => [...document.querySelectorAll('nav.steps a')].map((a) => a.rel));
      expect(`${device} month page: previous and next month`, steps.join() === 'prev,next', steps);
      expect(`${device}: every month with scores linked`, (await page.evaluate(
        () => document.querySelectorAll('nav.months li').length)) >= 13);
      for (const scheme of ['light', 'dark']) {
        const own = await check(page, scorePage, `${device} ${scheme} score page`, scheme,
                                `score-${device}-${scheme}.png`);
        expect(`${device} score page: one table`, own.tables.length === 1);
        const marked = await page.evaluate(() => {
          const rows = [...document.querySelectorAll('table.scores tbody tr')];
          const mine = rows.findIndex((row) => row.classList.contains('you'));
          return {
            rows: rows.length, mine, name: mine < 0 ? '' : rows[mine].cells[1].textContent,
            current: mine < 0 ? null : rows[mine].getAttribute('aria-current'),
            you: [...document.querySelectorAll('svg.chart text.you')].map((t) => t.textContent),
            sentence: document.querySelector('.standing').textContent,
            heading: document.querySelector('h1').textContent,
          };
        });
        expect(`${device} score page: own row among five above and five below`,
               marked.rows === 11 && marked.mine === 5 && marked.current === 'true', marked);
        expect(`${device} score page: own name`, marked.name === 'Konstantinopelfahrer', marked.name);
        expect(`${device} score page: "du" in both charts`, marked.you.join() === 'du,du', marked.you);
        expect(`${device} score page: the sentence`,
               /^Mit 48 Versuchen warst du besser als \d+ % aller Spiele\.$/.test(marked.sentence), marked.sentence);
        expect(`${device} score page: the place`, /^Platz \d+ von 606$/.test(marked.heading), marked.heading);
      }
    }
    // Printed: the links to other months stay off the paper.
    await page.emulateMediaType('print');
    await page.goto(base, {waitUntil: 'load'});
    const navShown = await page.evaluate(() => getComputedStyle(document.querySelector('nav.months')).display);
    expect('print: no month links', navShown === 'none', navShown);
    // One A4 page for a notice board, with the day and the page's address.
    for (const [what, url, address] of [['the page', base, 'https://punkte.example.org/'],
                                        ['a score\'s page', scorePage, 'https://punkte.example.org/spiel/']]) {
      await page.goto(url, {waitUntil: 'load'});
      const paper = await page.evaluate(() => document.querySelector('.paper').innerText);
      expect(`print, ${what}: the day and the address`,
             /^Stand: \d\d\.\d\d\.\d{4} · https:\/\/punkte\.example\.org\//.test(paper) && paper.includes(address),
             paper);
      const pdf = Buffer.from(await page.pdf({format: 'A4'}));
      const pages = (pdf.toString('latin1').match(/\/Type\s*\/Page(?!s)/g) || []).length;
      expect(`print, ${what}: one A4 page`, pages === 1, pages);
      if (what === 'the page')
        fs.writeFileSync(path.join(artifacts, 'page-print.pdf'), pdf);
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  console.log(`${passes} passed, ${failures} failed`);
  process.exit(failures === 0 && passes > 0 ? 0 : 1);
})().catch((error) => {
  console.log(`FAIL: ${error.stack}`);
  process.exit(1);
});
