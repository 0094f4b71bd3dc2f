// The formula library's settings, read when it loads: no menu, no zoom, no messages, no
// typesetting until the program sends a formula. The page is ready once the library is.
window.MathJax = {
  showMathMenu: false,
  showProcessingMessages: false,
  messageStyle: 'none',
  skipStartupTypeset: true,
  menuSettings: { zoom: 'None' },
  tex2jax: {
    inlineMath: [['\\(', '\\)']],
    displayMath: [['$$', '$$'], ['\\[', '\\]']],
    processEscapes: true
  },
  CommonHTML: { linebreaks: { automatic: true } },
  AuthorInit: function () {
    MathJax.Hub.Register.StartupHook('End', function () {
      wrenPost({ doc_ready: 1 });
    });
  }
};
