// Draws the Dravin logo: a black tile with a white ring, open towards the upper right, and an
// arrow leaving the ring through that opening. Written as an 8-bit RGB PNG so that the page, the
// window and the tray all use the same picture. Run `npm run logo` after changing the drawing;
// the result is committed in src/assets/ and ../assets/.
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SIZE = 1254;
const here = dirname(fileURLToPath(import.meta.url));
const targets = [
  resolve(here, '../src/assets/dravin-icon.png'),
  resolve(here, '../../assets/dravin-icon.png'),
];

const centre = SIZE / 2;
const ringRadius = SIZE * 0.27;
const stroke = SIZE * 0.06;
const half = stroke / 2;
// The ring leaves a gap of 70 degrees around the arrow's direction (45 degrees, upper right).
const gapHalf = (35 * Math.PI) / 180;
const arrowAngle = -Math.PI / 4;
const tip = { x: centre + SIZE * 0.3, y: centre - SIZE * 0.3 };
const tail = { x: centre - SIZE * 0.02, y: centre + SIZE * 0.02 };
const head = SIZE * 0.13;

function segmentDistance(px, py, a, b) {
  const vx = b.x - a.x;
  const vy = b.y - a.y;
  const t = Math.max(0, Math.min(1, ((px - a.x) * vx + (py - a.y) * vy) / (vx * vx + vy * vy)));
  return Math.hypot(px - (a.x + t * vx), py - (a.y + t * vy));
}

function arcEnd(angle) {
  return { x: centre + ringRadius * Math.cos(angle), y: centre + ringRadius * Math.sin(angle) };
}
const arcEnds = [arcEnd(arrowAngle - gapHalf), arcEnd(arrowAngle + gapHalf)];

function ringDistance(px, py) {
  const angle = Math.atan2(py - centre, px - centre);
  let delta = angle - arrowAngle;
  while (delta > Math.PI) delta -= 2 * Math.PI;
  while (delta < -Math.PI) delta += 2 * Math.PI;
  if (Math.abs(delta) > gapHalf) return Math.abs(Math.hypot(px - centre, py - centre) - ringRadius);
  // Inside the gap: distance to the nearer rounded end of the arc.
  return Math.min(...arcEnds.map((e) => Math.hypot(px - e.x, py - e.y)));
}

const headLeft = { x: tip.x - head, y: tip.y };
const headDown = { x: tip.x, y: tip.y + head };

function shapeDistance(px, py) {
  return Math.min(
    ringDistance(px, py),
    segmentDistance(px, py, tail, tip),
    segmentDistance(px, py, tip, headLeft),
    segmentDistance(px, py, tip, headDown),
  ) - half;
}

const rowBytes = SIZE * 3 + 1;
const raw = Buffer.alloc(rowBytes * SIZE);
for (let y = 0; y < SIZE; y++) {
  raw[y * rowBytes] = 0; // filter: none
  for (let x = 0; x < SIZE; x++) {
    // One pixel of soft edge: coverage from the signed distance at the pixel centre.
    const d = shapeDistance(x + 0.5, y + 0.5);
    const coverage = Math.max(0, Math.min(1, 0.5 - d));
    const value = Math.round(255 * coverage);
    const offset = y * rowBytes + 1 + x * 3;
    raw[offset] = value;
    raw[offset + 1] = value;
    raw[offset + 2] = value;
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 2; // colour type: RGB
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);

for (const target of targets) {
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, png);
  console.log(`wrote ${target} (${png.length} bytes)`);
}
