// The formula page: the TeX the program sends (setCodeHtml) is set as text, never as markup,
// then typeset; the height follows once the typesetting is done.
(function () {
  'use strict';
  var content = document.getElementById('content');

  function postHeight() {
    wrenPost({ edited: { height: wrenContentHeight() } });
  }

  window.setCodeHtml = function (argument) {
    var data = wrenDecode(argument);
    content.textContent = typeof data.html === 'string' ? data.html : '';
    MathJax.Hub.Queue(['Typeset', MathJax.Hub, content], postHeight);
  };

  wrenReportPresses();
})();
