// The main page as a person uses it, in Debian's Chromium: upload a PNG and
// see its preview, send a text, follow list links. Runs inside the private
// network namespace of the end-to-end tests (tests/e2e/in_netns.sh).
import assert from 'node:assert/strict';
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {test} from 'node:test';
import zlib from 'node:zlib';

import {chromium} from 'playwright-core';

const binary = process.env.ZENTIPLY_BIN;
const screenshotDir = process.env.ZENTIPLY_SCREENSHOT_DIR || process.cwd();

// A PNG of the given size, every pixel a colour of its own row.
function makePng(width, height) {
  const crcTable = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bit depth
  header[9] = 2;  // truecolour
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set([200, (y * 40) % 256, 60], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function startServer(cwd) {
  const child = spawn(binary, ['-p', '18500'], {cwd, stdio: ['pipe', 'pipe', 'pipe']});
  let out = '';
  child.stdout.on('data', (d) => (out += d.toString()));
  child.stderr.on('data', (d) => (out += d.toString()));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start:\n' + out)), 15000);
    const poll = setInterval(() => {
      const match = out.match(/ (http:\/\/[0-9.]+:\d+) /);
      if (match && out.includes('终止进程以停止服务器...')) {
        clearInterval(poll);
        clearTimeout(timer);
        resolve({child, url: match[1], output: () => out});
      }
    }, 50);
  });
}

function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {}
  }
  return process.env.CHROMIUM_PATH;
}

test('upload, preview, message and downloads in a real browser', async (t) => {
  const executablePath = findChromium();
  if (!binary || !executablePath) {
    t.skip('needs ZENTIPLY_BIN and a chromium on PATH');
    return;
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zentiply-browser-'));
  const saved = path.join(work, 'SaveToHere');
  fs.mkdirSync(saved);
  const oddName = '空 格中.txt';
  const oddBytes = Buffer.from('file with a space and 中文\n', 'utf-8');
  fs.writeFileSync(path.join(saved, oddName), oddBytes);
  // A compressed archive must arrive as the bytes stored: a browser that is
  // told of a content encoding unpacks it and saves the unpacked bytes.
  const archive = zlib.gzipSync(Buffer.from('tar-like payload\n'.repeat(500)));
  fs.writeFileSync(path.join(saved, 'arch.tar.gz'), archive);
  const pngPath = path.join(work, 'pixel-art.png');
  fs.writeFileSync(pngPath, makePng(37, 21));

  const server = await startServer(work);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();

  // Each step names itself, so a failure says where it happened and what
  // the page showed at that moment.
  const step = async (name, body) => {
    try {
      await body();
    } catch (error) {
      let shown = '(no page)';
      try {
        shown = (await page.content()).slice(0, 3000);
      } catch {}
      throw new Error(`step "${name}" failed: ${error.message}\npage showed:\n${shown}\n` +
                      `server console:\n${server.output().slice(-2000)}`);
    }
  };

  try {
    await step('open the printed address', async () => {
      const response = await page.goto(server.url + '/');
      assert.equal(response.status(), 200);
      const headings = await page.locator('h1').allTextContents();
      assert.deepEqual(headings, ['传输服务已开启...', '', '共享服务器目录...']);
      assert.equal(await page.locator('form[action="/"][enctype="multipart/form-data"] input[type=file][name=file]').count(), 1);
      assert.equal(await page.locator('form[action="/message"] input[type=text][name=data]').count(), 1);
    });

    await step('upload a PNG with the file field', async () => {
      await page.setInputFiles('input[name=file]', pngPath);
      await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value="上传"]')]);
      assert.equal(await page.locator('h3').textContent(), '已上传文件 --> pixel-art.png');
      const img = page.locator('img');
      assert.equal(await img.getAttribute('src'), '/uploads/pixel-art.png');
      await page.waitForFunction(() => document.querySelector('img').complete);
      assert.equal(await img.evaluate((el) => el.naturalWidth), 37);
      assert.equal(await page.locator('li').first().textContent(), '/pixel-art.png');
      assert.deepEqual(fs.readFileSync(path.join(saved, 'pixel-art.png')), fs.readFileSync(pngPath));
      await page.screenshot({path: path.join(screenshotDir, 'page-after-upload.png'), fullPage: true});
    });

    const text = '<b>你好</b> & 世界';
    await step('send a text with markup and Chinese', async () => {
      await page.fill('input[name=data]', text);
      await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value="文本发送"]')]);
      assert.equal(await page.locator('h3').textContent(), '消息已发送  -->  ' + text);
      assert.equal(await page.locator('h3 b').count(), 0, 'the text was shown as markup');
    });

    await step('go back and follow the link of a name with a space and Chinese', async () => {
      await page.goBack();
      await page.goBack();
      const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().includes('/files/')),
        page.click(`a:text-is("/${oddName}")`),
      ]);
      assert.equal(response.status(), 200);
      assert.deepEqual(await response.body(), oddBytes);
    });

    await step('follow the link of /message.txt', async () => {
      await page.goBack();
      await page.reload();
      const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/files/message.txt')),
        page.click('a:text-is("/message.txt")'),
      ]);
      const log = (await response.body()).toString('utf-8');
      assert.match(log, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}  -->  [0-9.]+  -->  <b>你好<\/b> & 世界\n$/);
    });

    await step('download the .tar.gz through its link, byte for byte', async () => {
      await page.goto(server.url + '/');
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.click('a:text-is("/arch.tar.gz")'),
      ]);
      const target = path.join(work, 'downloaded.tar.gz');
      await download.saveAs(target);
      assert.deepEqual(fs.readFileSync(target), archive);
    });
  } finally {
    await browser.close();
    server.child.kill('SIGINT');
    fs.rmSync(work, {recursive: true, force: true});
  }
});
