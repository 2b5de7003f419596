// The stand-in host's explorer: lists the stored series and shows one of them on the page
// element "series". Plugins' explorer scripts (plugins.js, loaded after this file) expect a
// mobile-style explorer: the page raises "pagebeforeshow" each time a series is shown, the
// series is named by $.mobile.pageData.uuid, and GetResource() reads the REST API.
// The few widget calls those scripts make are given plain implementations here.

$.mobile = { pageData: null };

$.fn.button = function() {
  return this;
};

$.fn.listview = function() {
  return this;
};

$.fn.buttonMarkup = function(options) {
  if (options && options.icon) {
    this.attr('data-icon', options.icon);
  }
  return this;
};

if (!$.fn.live) {
  // The page elements exist when the scripts run, so binding them directly is enough.
  $.fn.live = function(events, handler) {
    return this.on(events, handler);
  };
}

// Reads a JSON resource of the REST API (uri begins with "/") and hands it to callback.
function GetResource(uri, callback) {
  $.ajax({
    url: '..' + uri,
    dataType: 'json',
    cache: false,
    success: callback
  });
}

function Describe(tags, name) {
  return (tags && tags[name]) ? tags[name] : '';
}

function ShowList() {
  $.mobile.pageData = null;
  $('#series').hide();
  $('#list-page').show();

  var body = $('#series-list tbody').empty();
  GetResource('/series', function(ids) {
    $.each(ids, function(index, id) {
      var row = $('<tr>').addClass('series-row').attr('data-series', id).appendTo(body);
      row.click(function() {
        window.location.hash = 'series?uuid=' + id;
      });
      GetResource('/series/' + id + '/study', function(study) {
        GetResource('/series/' + id, function(series) {
          row.append($('<td>').text(Describe(study['PatientMainDicomTags'], 'PatientName')));
          row.append($('<td>').text(Describe(study['MainDicomTags'], 'StudyDescription')));
          row.append($('<td>').text(Describe(series['MainDicomTags'], 'SeriesDescription')));
          row.append($('<td>').text(Describe(series['MainDicomTags'], 'Modality')));
        });
      });
    });
  });
}

function ShowSeries(id) {
  $.mobile.pageData = { uuid: id };
  $('#list-page').hide();

  var info = $('#series-info').empty();
  GetResource('/series/' + id + '/study', function(study) {
    GetResource('/series/' + id, function(series) {
      var list = $('<dl>').appendTo(info);
      var add = function(label, value) {
        list.append($('<dt>').text(label)).append($('<dd>').text(value));
      };
      add('Patient', Describe(study['PatientMainDicomTags'], 'PatientName'));
      add('Study', Describe(study['MainDicomTags'], 'StudyDescription'));
      add('Series', Describe(series['MainDicomTags'], 'SeriesDescription'));
      add('Modality', Describe(series['MainDicomTags'], 'Modality'));
      add('Instances', series['Instances'].length);
    });
  });

  $('#series').show().trigger('pagebeforeshow');
}

function Route() {
  var match = /^#series\?uuid=([0-9a-f-]+)$/.exec(window.location.hash);
  if (match) {
    ShowSeries(match[1]);
  } else {
    ShowList();
  }
}

$(function() {
  // As in a mobile-style explorer, a link to "#" is a button, not a navigation.
  $(document).on('click', 'a[href="#"]', function(e) {
    e.preventDefault();
  });
  $('#back-to-list').click(function(e) {
    e.preventDefault();
    window.location.hash = '';
  });
  $(window).on('hashchange', Route);
  Route();
});
