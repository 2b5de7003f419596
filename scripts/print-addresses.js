// Prints the addresses of the demo: the explorer page, and the viewer and IIIF manifest of
// the first whole-slide series the host holds.
const base = process.argv[2];
const WSI = '1.2.840.10008.5.1.4.1.1.77.1.6';

async function get(uri) {
  const answer = await fetch(base + uri);
  if (!answer.ok) {
    throw new Error(uri + ': HTTP ' + answer.status);
  }
  return answer.json();
}

(async () => {
  console.log('Explorer:       ' + base + '/app/explorer.html');
  for (const id of await get('/series')) {
    const series = await get('/series/' + id);
    const tags = await get('/instances/' + series['Instances'][0] + '/tags?simplify');
    if (tags['SOPClassUID'] === WSI) {
      console.log('Viewer:         ' + base + '/wsi/app/viewer.html?series=' + id);
      console.log('IIIF manifest:  ' + base + '/wsi/iiif/series/' + id + '/manifest.json');
      console.log('Mirador:        ' + base + '/wsi/app/mirador.html?iiif-content=' +
                  encodeURIComponent(base + '/wsi/iiif/series/' + id + '/manifest.json'));
      console.log('OpenSeadragon:  ' + base + '/wsi/app/openseadragon.html?image=' +
                  encodeURIComponent(base + '/wsi/iiif/tiles/' + id + '/info.json'));
      return;
    }
  }
  console.log('No whole-slide series in the store.');
})().catch((e) => { console.error(e.message); process.exit(1); });
