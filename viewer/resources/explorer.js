// Adds, on the explorer's page of a series, the entry points of the whole-slide plugin.
// The three conditions in braces are replaced by "true" or "false" when the plugin starts.

// Bound once on the document, so it holds for the page element present now and any later one.
$(document).on('pagebeforeshow', '#series', function() {
  var seriesId = $.mobile.pageData.uuid;

  $('#mirador-button').remove();
  $('#openseadragon-button').remove();
  $('#wsi-button').remove();
  $('#series-iiif-button').remove();
  $('#series-access').listview('refresh');

  GetResource('/series/' + seriesId, function(series) {
    GetResource('/instances/' + series['Instances'][0] + '/tags?simplify', function(instance) {
      console.log(instance['SOPClassUID']);

      if (instance['SOPClassUID'] == '1.2.840.10008.5.1.4.1.1.77.1.6') {
        var b = $('<a>')
            .attr('id', 'wsi-button')
            .attr('data-role', 'button')
            .attr('href', '#')
            .attr('data-icon', 'search')
            .attr('data-theme', 'e')
            .text('Whole-Slide Imaging Viewer')
            .button();

        b.insertAfter($('#series-info'));
        b.click(function() {
          if ($.mobile.pageData) {
            window.open('../wsi/app/viewer.html?series=' + seriesId);
          }
        });

        if (${SERVE_OPEN_SEADRAGON}) {
          var b = $('<a>')
              .attr('id', 'openseadragon-button')
              .attr('data-role', 'button')
              .attr('href', '#')
              .attr('data-icon', 'search')
              .attr('data-theme', 'e')
              .text('Test IIIF in OpenSeadragon')
              .button();

          b.insertAfter($('#series-info'));
          b.click(function() {
            if ($.mobile.pageData) {
              window.open('../wsi/app/openseadragon.html?image=../iiif/tiles/' + seriesId + '/info.json');
            }
          });
        }
      }

      if (${ENABLE_IIIF}) {
        var li = $('<li>', {
          name : 'series-iiif-button',
          id : 'series-iiif-button'
        }).attr('data-icon', 'gear');
        var link = $('<a>')
            .attr('data-role', 'button')
            .attr('href', '#')
            .text('Copy link to IIIF manifest');
        li.append(link);
        $('#series-access').append(li).listview('refresh');

        link.click(function(e) {
          if ($.mobile.pageData) {
            e.preventDefault();
            var url = new URL('../wsi/iiif/series/' + seriesId + '/manifest.json', window.location.href);
            navigator.clipboard.writeText(url.href);
            $(e.target).closest('li').buttonMarkup({ icon : 'check' });
          }
        });
      }

      if (${SERVE_MIRADOR}) {
        var b = $('<a>')
            .attr('id', 'mirador-button')
            .attr('data-role', 'button')
            .attr('href', '#')
            .attr('data-icon', 'search')
            .attr('data-theme', 'e')
            .text('Test IIIF in Mirador')
            .button();

        b.insertAfter($('#series-info'));
        b.click(function() {
          if ($.mobile.pageData) {
            window.open('../wsi/app/mirador.html?iiif-content=../iiif/series/' + seriesId + '/manifest.json');
          }
        });
      }
    });
  });
});
