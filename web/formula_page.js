// The formula page: the TeX the program sends (setCodeHtml) is set as text, never as markup,
// then typeset; the height follows once the typesetting is done.
(function () {
  'use strict';
  var content = document.getElementById('content');

  // A part of the library that loads too late on a busy machine leaves "Math Processing
  // Error" in place of the formula: it is typeset again, and reported as failed after the third
  // try, so that no picture of the error stands in for the formula.
  var kTries = 3;

  // The formula's glyphs come from web fonts that load once it is laid out: its height, and
  // the picture taken after it, wait for them, so no picture shows a sign or a bar alone.
  function whenDrawn(then) {
    wrenContentHeight();  // lays the formula out, so that its fonts are asked for
    if (!document.fonts || !document.fonts.ready) {
      then();
      return;
    }
    document.fonts.ready.then(function () {
      setTimeout(then, 0);
    });
  }

  function typeset(tex, tries) {
    content.textContent = tex;
    MathJax.Hub.Queue(['Typeset', MathJax.Hub, content], function () {
      if (!content.querySelector('.MathJax_Error')) {
        whenDrawn(function () {
          wrenPost({ edited: { height: wrenContentHeight() } });
        });
      } else if (tries > 1) {
        typeset(tex, tries - 1);
      } else {
        wrenPost({ edited: { height: wrenContentHeight(), failed: 1 } });
      }
    });
  }

  window.setCodeHtml = function (argument) {
    var data = wrenDecode(argument);
    typeset(typeof data.html === 'string' ? data.html : '', kTries);
  };

  wrenReportPresses();
})();
