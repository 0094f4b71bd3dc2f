// The chart page: draws the configuration the program sends (setData) without animation, in
// the legend and grid colours of its theme, and reports the content's height.
(function () {
  'use strict';
  var chart = null;
  var AXES = { bar: 1, horizontalBar: 1, line: 1 };
  var RADIAL = { radar: 1, polarArea: 1 };

  Chart.defaults.global.defaultFontFamily = "'Wren Sans', sans-serif";

  window.setData = function (argument) {
    var config = wrenDecode(argument);
    var dark = config.darkmode === true;
    var ink = dark ? '#e6e6e6' : '#333333';
    var grid = dark ? 'rgba(255,255,255,0.18)' : 'rgba(0,0,0,0.12)';
    var type = typeof config.type === 'string' && config.type ? config.type : 'bar';
    var options = {
      animation: { duration: 0 },
      hover: { animationDuration: 0 },
      responsiveAnimationDuration: 0,
      responsive: true,
      maintainAspectRatio: true,
      legend: { labels: { fontColor: ink } }
    };
    // A page drawn zoomed (for paper) gives its canvas as many pixels as it shows.
    if (window.wrenPixelRatio > 0) {
      options.devicePixelRatio = window.wrenPixelRatio * (window.devicePixelRatio || 1);
    }
    var axis = {
      ticks: { fontColor: ink, beginAtZero: true },
      gridLines: { color: grid, zeroLineColor: grid }
    };
    if (AXES[type]) {
      options.scales = { xAxes: [axis], yAxes: [JSON.parse(JSON.stringify(axis))] };
    } else if (RADIAL[type]) {
      options.scale = {
        ticks: { fontColor: ink, backdropColor: 'rgba(0,0,0,0)', beginAtZero: true },
        gridLines: { color: grid },
        angleLines: { color: grid },
        pointLabels: { fontColor: ink }
      };
    }
    if (chart) chart.destroy();
    chart = new Chart(document.getElementById('chart').getContext('2d'), {
      type: type,
      data: { labels: config.labels || [], datasets: config.datasets || [] },
      options: options
    });
    wrenPost({ edited: { height: wrenContentHeight() } });
  };

  var last = 0;
  if (window.ResizeObserver) {
    new ResizeObserver(function () {
      var height = wrenContentHeight();
      if (chart && height !== last) {
        last = height;
        wrenPost({ edited: { height: height } });
      }
    }).observe(document.getElementById('content'));
  }

  wrenReportPresses();
  wrenPost({ doc_ready: 1 });
})();
