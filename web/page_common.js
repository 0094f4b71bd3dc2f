// What every page shares: posting to the program, reporting its errors, and the height of its
// content element (never the viewport's, which follows the height reported).
(function () {
  'use strict';
  var handlers = function () {
    return (window.webkit && window.webkit.messageHandlers) || {};
  };

  window.wrenPost = function (message) {
    try {
      handlers().msg.postMessage(message);
    } catch (e) {}
  };

  window.wrenLog = function (text) {
    try {
      handlers().log.postMessage({ err: String(text) });
    } catch (e) {}
  };

  window.addEventListener('error', function (event) {
    window.wrenLog(event.message + ' (' + event.filename + ':' + event.lineno + ')');
  });

  window.wrenContentHeight = function () {
    var content = document.getElementById('content');
    return Math.ceil(content.getBoundingClientRect().height);
  };

  // A chart or formula is edited in the program's sheet: a press or a context menu anywhere on
  // the page asks for it, as a table page asks for its own.
  window.wrenReportPresses = function () {
    document.addEventListener('mousedown', function (event) {
      if (event.button === 0) window.wrenPost({ doc_press: 1 });
    });
    document.addEventListener('contextmenu', function (event) {
      event.preventDefault();
      window.wrenPost({ doc_menu: {} });
    });
  };

  window.wrenDecode = function (argument) {
    return JSON.parse(atob(argument));
  };
})();
