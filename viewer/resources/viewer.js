// Viewer of one whole-slide series: reads the pyramid geometry once, then lets the
// map request the tiles it needs. Every address is relative to this page.

if (typeof console == 'undefined') {
  var console = { log: function() {} };
}

function GetUrlParameter(name) {
  var query = decodeURIComponent(window.location.search.substring(1));
  var pieces = query.split('&');
  for (var i = 0; i < pieces.length; i++) {
    var pair = pieces[i].split('=');
    if (pair[0] === name) {
      return pair[1] === undefined ? '' : pair[1];
    }
  }
  return '';
}

$(document).ready(function() {
  var seriesId = GetUrlParameter('series');
  if (seriesId.length == 0) {
    alert('Error - No series ID specified!');
    return;
  }

  $.ajax({
    url : '../pyramids/' + seriesId,
    error : function() {
      alert('Error - Cannot get the pyramid structure of series: ' + seriesId);
    },
    success : function(pyramid) {
      $('#map').css('background', pyramid['BackgroundColor']);

      var width = pyramid['TotalWidth'];
      var height = pyramid['TotalHeight'];
      var countLevels = pyramid['Resolutions'].length;

      // The image lies below the x axis, its top left corner at the origin.
      var extent = [0, 0, width, height];
      var imageExtent = [0, -height, width, 0];

      var projection = new ol.proj.Projection({
        code : 'pixel',
        units : 'pixels',
        extent : extent
      });

      // No rotation, and panning without inertia.
      var interactions = ol.interaction.defaults({
        altShiftDragRotate : false,
        pinchRotate : false,
        dragPan : false
      }).extend([ new ol.interaction.DragPan({ kinetic : false }) ]);

      // The grid's zoom 0 is the coarsest level, while pyramid level 0 is the finest.
      var layer = new ol.layer.Tile({
        extent : imageExtent,
        source : new ol.source.TileImage({
          projection : projection,
          wrapX : false,
          tileGrid : new ol.tilegrid.TileGrid({
            extent : imageExtent,
            resolutions : pyramid['Resolutions'].slice().reverse(),
            tileSizes : pyramid['TilesSizes'].slice().reverse()
          }),
          tileUrlFunction : function(tileCoord, pixelRatio, projection) {
            var z = tileCoord[0];
            var x = tileCoord[1];
            var y = -1 - tileCoord[2];
            return '../tiles/' + seriesId + '/' + (countLevels - 1 - z) + '/' + x + '/' + y;
          }
        })
      });

      var map = new ol.Map({
        target : 'map',
        layers : [ layer ],
        interactions : interactions,
        view : new ol.View({
          projection : projection,
          center : [ width / 2, -height / 2 ],
          zoom : 0,
          minResolution : 1
        })
      });

      map.getView().fit(imageExtent, map.getSize());
    }
  });
});
