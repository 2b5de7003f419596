// Lists the tile paths of every whole-slide series of a running host, one per line, for
// tiles.lua; with a folder, also fetches each tile once through the plugin (as JPEG) and writes
// its bytes under the folder at the tile's path, so that a plain web server can serve the same
// tiles as files. With --level=N, only the tiles of that level.
// Usage: node list-tiles.js [--level=N] BASE-URL LIST-FILE [FOLDER]
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
let onlyLevel = null;
if (args.length > 0 && args[0].startsWith('--level=')) {
  onlyLevel = Number(args.shift().substring('--level='.length));
}
const [base, listFile, folder] = args;
if (!base || !listFile || (onlyLevel !== null && !Number.isInteger(onlyLevel))) {
  console.error('usage: node list-tiles.js [--level=N] BASE-URL LIST-FILE [FOLDER]');
  process.exit(2);
}

async function get(uri, accept) {
  const answer = await fetch(base + uri, { headers: { Accept: accept } });
  const body = Buffer.from(await answer.arrayBuffer());
  return { status: answer.status, type: answer.headers.get('content-type'), body };
}

(async () => {
  const series = JSON.parse((await get('/series', 'application/json')).body);
  const paths = [];
  let slides = 0;
  for (const id of series) {
    const pyramid = await get('/wsi/pyramids/' + id, 'application/json');
    if (pyramid.status !== 200) {
      continue;  // not a whole-slide series
    }
    slides++;
    const counts = JSON.parse(pyramid.body)['TilesCount'];
    for (let level = 0; level < counts.length; level++) {
      if (onlyLevel !== null && level !== onlyLevel) {
        continue;
      }
      for (let x = 0; x < counts[level][0]; x++) {
        for (let y = 0; y < counts[level][1]; y++) {
          const tile = '/wsi/tiles/' + id + '/' + level + '/' + x + '/' + y;
          if (folder) {
            const answer = await get(tile, 'image/jpeg');
            if (answer.status !== 200 || answer.type !== 'image/jpeg') {
              throw new Error(tile + ': HTTP ' + answer.status + ' ' + answer.type);
            }
            const file = path.join(folder, tile);
            fs.mkdirSync(path.dirname(file), { recursive: true });
            fs.writeFileSync(file, answer.body);
          }
          paths.push(tile);
        }
      }
    }
  }
  if (paths.length === 0) {
    throw new Error('no whole-slide series on ' + base);
  }
  fs.writeFileSync(listFile, paths.join('\n') + '\n');
  console.log(paths.length + ' tiles of ' + slides + ' whole-slide series' + (folder ? ' written' : ''));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
