// The table editor. The program sends a table as HTML (setCodeHtml); the page rebuilds it in
// its one shape from what the export allows of it (nothing that runs, loads or links), and
// reports every change back: the HTML and height as "edited", the end of a cell edit as
// "cell_edited". Every change made here can be undone.
(function () {
  'use strict';

  // Elements and attributes a cell keeps; script-like elements go with their content, the
  // others give up their text.
  var ELEMENTS = {
    b: 1, br: 1, code: 1, del: 1, div: 1, em: 1, font: 1, i: 1, p: 1, s: 1, span: 1,
    strike: 1, strong: 1, sub: 1, sup: 1, u: 1
  };
  var DROPPED = {
    script: 1, style: 1, template: 1, iframe: 1, object: 1, embed: 1, noscript: 1, svg: 1,
    math: 1, img: 1, video: 1, audio: 1, link: 1, meta: 1, frame: 1, frameset: 1, form: 1,
    input: 1, button: 1, select: 1, textarea: 1
  };
  // "data-md": the Markdown of a cell that shows a link's text, kept for the program.
  var ATTRIBUTES = {
    align: 1, 'class': 1, color: 1, 'data-md': 1, dir: 1, face: 1, size: 1, style: 1, valign: 1
  };
  var UNSAFE_STYLE = /url\s*\(|expression|@import|\\|javascript:|behavior|binding/i;

  var content = document.getElementById('content');
  var table = null;
  var committed = '';
  var activeBefore = null;

  window.undoManager = new UndoManager();

  function copyAttributes(from, to) {
    for (var i = 0; i < from.attributes.length; i++) {
      var a = from.attributes[i];
      var name = a.name.toLowerCase();
      if (!ATTRIBUTES[name]) continue;
      if (name === 'style' && UNSAFE_STYLE.test(a.value)) continue;
      to.setAttribute(name, a.value);
    }
  }

  function cleanInto(source, target) {
    for (var node = source.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === 3) {
        target.appendChild(document.createTextNode(node.nodeValue));
      } else if (node.nodeType === 1) {
        var tag = node.tagName.toLowerCase();
        if (DROPPED[tag]) continue;
        if (ELEMENTS[tag]) {
          var copy = document.createElement(tag);
          copyAttributes(node, copy);
          cleanInto(node, copy);
          target.appendChild(copy);
        } else {
          cleanInto(node, target);
        }
      }
    }
  }

  // The cell's editable div: the one the table page wrote, or the cell itself.
  function cellBody(cell, className) {
    for (var node = cell.firstElementChild; node; node = node.nextElementSibling) {
      if (node.tagName === 'DIV' && node.classList.contains(className)) return node;
    }
    return cell;
  }

  function makeCell(header, source) {
    var cell = document.createElement(header ? 'th' : 'td');
    var className = header ? 'editor_table_header' : 'editor_table_cell';
    if (!header) {
      cell.setAttribute('height', '1px');
      cell.setAttribute('width', '1px');
    }
    var div = document.createElement('div');
    if (header) {
      div.className = className;
      div.setAttribute('contenteditable', 'true');
    } else {
      div.setAttribute('contenteditable', 'true');
      div.className = className;
    }
    if (source) {
      var body = cellBody(source, className);
      if (body !== source) {
        var align = body.getAttribute('align');
        var style = body.getAttribute('style');
        if (align) div.setAttribute('align', align);
        if (style && !UNSAFE_STYLE.test(style)) div.setAttribute('style', style);
      }
      cleanInto(body, div);
    }
    cell.appendChild(div);
    return cell;
  }

  function rowsOf(section) {
    var rows = [];
    if (!section) return rows;
    for (var r = section.firstElementChild; r; r = r.nextElementSibling) {
      if (r.tagName === 'TR') rows.push(r);
    }
    return rows;
  }

  function cellsOf(row) {
    var cells = [];
    for (var c = row.firstElementChild; c; c = c.nextElementSibling) {
      if (c.tagName === 'TD' || c.tagName === 'TH') cells.push(c);
    }
    return cells;
  }

  // What a screen reader reads. Each cell's text is labelled: a header cell and a row's first
  // cell by their own text, any other cell by its row's first cell (the reader says the column's
  // header itself, with the row and column). The reader takes no label from the text itself or
  // from an element around it, and with none it guesses one from the text beside it: the own
  // texts are copied into labels after the table, out of sight. Set on the live table only and
  // taken off the HTML reported.
  var NAMES = ['id', 'aria-labelledby'];

  function name() {
    if (!table) return;
    var box = document.getElementById('wren-labels');
    if (!box) {
      box = document.createElement('div');
      box.id = 'wren-labels';
      box.style.cssText = 'position: absolute; width: 1px; height: 1px; overflow: hidden; ' +
          'clip: rect(0 0 0 0); white-space: nowrap;';
      content.appendChild(box);
    }
    var used = {};
    function ownLabel(id, text) {
      var label = document.getElementById(id);
      if (!label) {
        label = document.createElement('span');
        label.id = id;
        box.appendChild(label);
      }
      if (label.textContent !== text) label.textContent = text;
      used[id] = true;
      return label;
    }
    allRows().forEach(function (row, r) {
      var first = null;
      cellsOf(row).forEach(function (cell, col) {
        var div = cellBody(cell, r === 0 ? 'editor_table_header' : 'editor_table_cell');
        if (div === cell) return;
        var label = r === 0 || col === 0
          ? ownLabel('wren-label-' + r + '-' + col, div.textContent) : first;
        if (col === 0) first = label;
        if (label) setIf(div, 'aria-labelledby', label.id);
      });
    });
    for (var node = box.firstChild, next; node; node = next) {
      next = node.nextSibling;
      if (!used[node.id]) box.removeChild(node);
    }
  }

  function setIf(node, attribute, value) {
    if (node.getAttribute(attribute) !== value) node.setAttribute(attribute, value);
  }

  function withoutNames(copy) {
    NAMES.forEach(function (attribute) {
      var named = copy.querySelectorAll('[' + attribute + ']');
      for (var i = 0; i < named.length; i++) named[i].removeAttribute(attribute);
    });
  }

  function build(html) {
    var doc = new DOMParser().parseFromString(html, 'text/html');
    var source = doc.querySelector('table');
    var headerCells = [];
    var bodyRows = [];
    var hidden = false;
    if (source) {
      var thead = source.querySelector('thead');
      var bodyRowsSource = [];
      for (var s = source.firstElementChild; s; s = s.nextElementSibling) {
        if (s.tagName === 'TBODY') bodyRowsSource = bodyRowsSource.concat(rowsOf(s));
        if (s.tagName === 'TR') bodyRowsSource.push(s);
      }
      if (thead) {
        var style = (thead.getAttribute('style') || '').toLowerCase();
        hidden = style.indexOf('display') >= 0 && style.indexOf('none') >= 0;
        var headRow = rowsOf(thead)[0];
        if (headRow) headerCells = cellsOf(headRow);
      } else if (bodyRowsSource.length) {
        headerCells = cellsOf(bodyRowsSource.shift());
      }
      bodyRows = bodyRowsSource.map(cellsOf);
    }
    var columns = headerCells.length;
    bodyRows.forEach(function (cells) { columns = Math.max(columns, cells.length); });
    columns = Math.max(columns, 1);

    var t = document.createElement('table');
    t.className = 'editor_table';
    var head = document.createElement('thead');
    if (hidden) head.setAttribute('style', 'display: none;');
    var tr = document.createElement('tr');
    for (var c = 0; c < columns; c++) tr.appendChild(makeCell(true, headerCells[c]));
    head.appendChild(tr);
    t.appendChild(head);
    var body = document.createElement('tbody');
    bodyRows.forEach(function (cells) {
      var row = document.createElement('tr');
      for (var k = 0; k < columns; k++) row.appendChild(makeCell(false, cells[k]));
      body.appendChild(row);
    });
    t.appendChild(body);
    content.textContent = '';
    content.appendChild(t);
    table = t;
    name();
  }

  function tableHtml() {
    if (!table) return '';
    var copy = table.cloneNode(true);
    var selected = copy.querySelectorAll('.editor_table_cell_selected');
    for (var i = 0; i < selected.length; i++) selected[i].classList.remove('editor_table_cell_selected');
    withoutNames(copy);
    return copy.outerHTML;
  }

  // The bar of a table wider than the page stands below the content: the block makes room
  // for it.
  function pageHeight() {
    var bar = Math.max(0, window.innerHeight - document.documentElement.clientHeight);
    return wrenContentHeight() + bar;
  }

  function report(finished) {
    wrenPost({ edited: { height: pageHeight(), html: tableHtml() } });
    if (finished) wrenPost({ cell_edited: 1 });
  }

  function restore(html) {
    build(html);
    committed = html;
    activeBefore = null;
  }

  // A change since the last step becomes one undo step.
  function commit() {
    var now = tableHtml();
    if (now === committed) return false;
    var before = committed;
    committed = now;
    undoManager.add({
      undo: function () { restore(before); },
      redo: function () { restore(now); }
    });
    return true;
  }

  function change(edit) {
    commit();
    edit();
    name();
    commit();
    report(true);
  }

  // The table cell (row 0 the header) that holds a node.
  function position(node) {
    while (node && node !== content && node.tagName !== 'TD' && node.tagName !== 'TH') {
      node = node.parentNode;
    }
    if (!node || node === content) return null;
    var row = node.parentNode;
    var col = cellsOf(row).indexOf(node);
    var r = row.parentNode.tagName === 'THEAD' ? 0 : rowsOf(row.parentNode).indexOf(row) + 1;
    return { row: r, col: col };
  }

  function allRows() {
    return rowsOf(table.tHead).concat(rowsOf(table.tBodies[0]));
  }

  function columnCount() {
    return cellsOf(allRows()[0]).length;
  }

  function cellDiv(row, col) {
    var rows = allRows();
    if (row < 0 || row >= rows.length) return null;
    var cell = cellsOf(rows[row])[col];
    return cell ? cell.firstElementChild : null;
  }

  function arg(argument) {
    var a = argument ? wrenDecode(argument) : {};
    return {
      row: typeof a.row === 'number' ? a.row : 0,
      col: typeof a.col === 'number' ? a.col : 0,
      align: a.align,
      font: a.font
    };
  }

  window.setCodeHtml = function (argument) {
    var data = wrenDecode(argument);
    build(typeof data.html === 'string' ? data.html : '');
    committed = tableHtml();
    activeBefore = null;
    report(false);
  };

  window.undo = function () {
    commit();
    undoManager.undo();
    report(true);
  };

  window.redo = function () {
    commit();
    undoManager.redo();
    report(true);
  };

  window.toggle_headers = function () {
    change(function () {
      var head = table.tHead;
      if (head.style.display === 'none') {
        head.removeAttribute('style');
      } else {
        head.setAttribute('style', 'display: none;');
      }
    });
  };

  // The caret goes into the cell just made, in the row (or below it, past a hidden header):
  // left in the clicked cell, the next keys would change the row or column beside the new one.
  function enterNew(row, col) {
    var rows = allRows();
    for (var r = Math.max(row, 0); r < rows.length; r++) {
      var div = cellDiv(r, col);
      if (div && div.getClientRects().length) {
        activeBefore = tableHtml();  // the command has reported the table: leaving is no edit
        enter(div);
        return;
      }
    }
  }

  window.insert_column = function (argument) {
    var a = arg(argument);
    var at = Math.min(Math.max(a.col + 1, 0), columnCount());
    change(function () {
      allRows().forEach(function (row, index) {
        var cells = cellsOf(row);
        row.insertBefore(makeCell(index === 0, null), cells[at] || null);
      });
    });
    enterNew(a.row, at);
  };

  window.delete_column = function (argument) {
    var a = arg(argument);
    if (columnCount() <= 1 || a.col < 0 || a.col >= columnCount()) return;
    change(function () {
      allRows().forEach(function (row) { row.removeChild(cellsOf(row)[a.col]); });
    });
  };

  window.insert_row = function (argument) {
    var a = arg(argument);
    var row = document.createElement('tr');
    change(function () {
      var body = table.tBodies[0];
      var rows = rowsOf(body);
      for (var c = 0; c < columnCount(); c++) row.appendChild(makeCell(false, null));
      body.insertBefore(row, rows[Math.max(a.row, 0)] || null);
    });
    enterNew(allRows().indexOf(row), Math.min(Math.max(a.col, 0), columnCount() - 1));
  };

  window.delete_row = function (argument) {
    var a = arg(argument);
    var rows = rowsOf(table.tBodies[0]);
    if (a.row < 1 || a.row > rows.length) return;
    change(function () { table.tBodies[0].removeChild(rows[a.row - 1]); });
  };

  var ALIGNS = { Left: 'left', Center: 'center', Justify: 'justify', Right: 'right' };
  window.toggle_align = function (argument) {
    var a = arg(argument);
    var value = ALIGNS[a.align];
    if (!value) return;
    change(function () {
      var div = cellDiv(a.row, a.col);
      if (!div) return;
      if (div.getAttribute('align') === value) {
        div.removeAttribute('align');
      } else {
        div.setAttribute('align', value);
      }
    });
  };

  var FONTS = { Small: 'small', Medium: 'medium', Large: 'large' };
  window.toggle_font = function (argument) {
    var a = arg(argument);
    var value = FONTS[a.font];
    if (!value) return;
    change(function () {
      var div = cellDiv(a.row, a.col);
      if (!div) return;
      if (div.style.fontSize === value) {
        div.style.fontSize = '';
      } else {
        div.style.fontSize = value;
      }
      if (!div.getAttribute('style')) div.removeAttribute('style');
    });
  };

  // The cell nearest to (x, y): a click on the block while its page was loading may fall on a
  // border, or below a table laid out shorter than its placeholder.
  function nearestCell(x, y) {
    var best = null;
    var bestDistance = Infinity;
    var cells = content.querySelectorAll('td, th');
    for (var i = 0; i < cells.length; i++) {
      var box = cells[i].getBoundingClientRect();
      if (!box.width || !box.height) continue;
      var dx = Math.max(box.left - x, 0, x - box.right);
      var dy = Math.max(box.top - y, 0, y - box.bottom);
      var distance = dx * dx + dy * dy;
      if (distance < bestDistance) {
        best = cells[i];
        bestDistance = distance;
      }
    }
    return best;
  }

  // The click that brought the page up, at (x, y): the cell there (or the nearest one) takes
  // the caret, at the character clicked when the point lies in its text, else at its end. A
  // negative x (the page entered by a key) gives the first cell.
  window.press_at = function (argument) {
    var a = wrenDecode(argument);
    var byKey = a.x < 0;
    var hit = byKey ? null : document.elementFromPoint(a.x, a.y);
    var first = byKey && table ? shownCells()[0] : null;
    var cell = byKey ? first && first.closest('td, th') : hit && hit.closest ? hit.closest('td, th') : null;
    if (!byKey && (!cell || !content.contains(cell))) cell = nearestCell(a.x, a.y);
    if (!cell || !content.contains(cell)) return;
    var div = cellBody(cell, cell.tagName === 'TH' ? 'editor_table_header' : 'editor_table_cell');
    div.focus();
    var range = !byKey && document.caretRangeFromPoint ? document.caretRangeFromPoint(a.x, a.y) : null;
    if (!range || !div.contains(range.startContainer)) {
      range = document.createRange();
      range.selectNodeContents(div);
      range.collapse(false);
    }
    var selection = document.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  };

  // Where the caret stands in its cell, in page pixels, or null when no cell has it: a point on
  // its line (x, y) and the line's extent (top, bottom). Reported as it moves, so that a page
  // made again (its process ended) can put it back with press_at, and the note scrolls to show
  // it.
  function caretPoint() {
    var selection = document.getSelection();
    if (!selection.rangeCount || !content.contains(selection.focusNode)) return null;
    var range = document.createRange();
    range.setStart(selection.focusNode, selection.focusOffset);
    var rect = range.getBoundingClientRect();
    var x = rect.left;
    if (!rect.height) {
      // An empty cell has no caret box: its own box stands in.
      var node = selection.focusNode.nodeType === 1 ? selection.focusNode
                                                    : selection.focusNode.parentNode;
      rect = node.getBoundingClientRect();
      x = rect.left + 1;
    }
    return { x: Math.round(x), y: Math.round(rect.top + rect.height / 2),
             top: Math.floor(rect.top), bottom: Math.ceil(rect.bottom) };
  }

  var caretReported = null;
  function reportCaret() {
    var point = caretPoint();
    var text = JSON.stringify(point);
    if (text === caretReported) return;
    caretReported = text;
    wrenPost({ caret: point || {} });
  }
  document.addEventListener('selectionchange', reportCaret);
  // At once, for a page about to end: the event of a key just handled would come too late.
  window.report_caret = reportCaret;

  // The cells one can stand in, in reading order (a hidden header row holds none).
  function shownCells() {
    var out = [];
    allRows().forEach(function (row, r) {
      cellsOf(row).forEach(function (cell) {
        var div = cellBody(cell, r === 0 ? 'editor_table_header' : 'editor_table_cell');
        if (div.getClientRects().length) out.push(div);
      });
    });
    return out;
  }

  // Standing in another cell selects its content, as in a spreadsheet: typing replaces it.
  function enter(div) {
    div.focus();
    var range = document.createRange();
    range.selectNodeContents(div);
    var selection = document.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  // Whether the caret stands on the first (or last) line of its cell, where Up (or Down)
  // leaves the cell rather than moving within it.
  function onEdgeLine(div, up) {
    var selection = document.getSelection();
    if (!selection.rangeCount) return true;
    var range = selection.getRangeAt(0).cloneRange();
    range.collapse(up);
    var caret = range.getBoundingClientRect();
    if (!caret.height) return true;
    var box = div.getBoundingClientRect();
    return up ? caret.top - box.top < caret.height : box.bottom - caret.bottom < caret.height;
  }

  // Tab and Shift+Tab go to the next and previous cell, Up and Down to the cell above and
  // below. Tab past the last cell and Shift+Tab before the first keep the caret where it is:
  // let go, the key would leave the page and type into the note around the table.
  // The page itself (no cell) takes a Tab into its first or last cell.
  document.addEventListener('keydown', function (event) {
    if (event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
    var tab = event.key === 'Tab' || event.keyCode === 9;  // Shift+Tab may come as ISO_Left_Tab
    var up = event.key === 'ArrowUp';
    if (!tab && !up && event.key !== 'ArrowDown') return;
    if (!tab && event.shiftKey) return;
    var at = position(event.target);
    if (!at) {
      if (!tab || !table) return;
      event.preventDefault();
      var shown = shownCells();
      var end = shown[event.shiftKey ? shown.length - 1 : 0];
      if (end) enter(end);
      return;
    }
    var target = null;
    if (tab) {
      var cells = shownCells();
      var here = cells.indexOf(cellDiv(at.row, at.col));
      if (here >= 0) target = cells[here + (event.shiftKey ? -1 : 1)];
    } else if (onEdgeLine(cellDiv(at.row, at.col), up)) {
      var rows = allRows();
      for (var r = at.row + (up ? -1 : 1); r >= 0 && r < rows.length && !target; r += up ? -1 : 1) {
        var div = cellDiv(r, at.col);
        if (div && div.getClientRects().length) target = div;
      }
    }
    if (tab) event.preventDefault();
    if (target) enter(target);
  });

  // Undo and redo are the table's own steps, never the engine's: taken here, in the engine's
  // order of keys, they act after every key typed before them.
  document.addEventListener('keydown', function (event) {
    if (event.isComposing || !event.ctrlKey || event.altKey || event.metaKey) return;
    var key = event.key.toLowerCase();
    var undoKey = key === 'z' && !event.shiftKey;
    if (!undoKey && key !== 'y' && key !== 'z') return;
    event.preventDefault();
    if (undoKey) window.undo(); else window.redo();
  });

  // Keys that reach a cell after the page lost the focus (typed just before a click elsewhere)
  // see no focusout: their edit ends here, or it would never reach the note.
  content.addEventListener('input', function () {
    name();
    if (document.hasFocus()) {
      report(false);
    } else {
      commit();
      report(true);
    }
  });
  // A pasted table comes into a cell as its text on one line: laid out as given, each cell it
  // spans would be laid out, and the page would grow past what the window can draw.
  content.addEventListener('paste', function (event) {
    var data = event.clipboardData;
    var html = data ? data.getData('text/html') : '';
    if (!html || !/<t[dhr][\s>\/]/i.test(html)) return;
    event.preventDefault();
    var parsed = new DOMParser().parseFromString(html, 'text/html');
    var walker = parsed.createTreeWalker(parsed.body || parsed.documentElement, NodeFilter.SHOW_TEXT);
    var pieces = [];
    for (var node = walker.nextNode(); node; node = walker.nextNode()) pieces.push(node.nodeValue);
    var text = pieces.join(' ').replace(/\s+/g, ' ').trim();
    if (text) document.execCommand('insertText', false, text);
  });
  content.addEventListener('focusin', function () { activeBefore = tableHtml(); });
  // The end of a cell's edit: a changed table becomes one step and is reported as finished.
  function endEdit() {
    if (activeBefore !== null && tableHtml() !== activeBefore) {
      commit();
      report(true);
    }
  }
  content.addEventListener('focusout', function () {
    endEdit();
    activeBefore = null;
  });
  // Leaving the page (a click on the note around it) blurs only the window: the cell keeps the
  // focus and sees no focusout, so its edit ends here or it would never reach the note.
  window.addEventListener('blur', function () {
    endEdit();
    if (activeBefore !== null) activeBefore = tableHtml();
    letCellGo();
  });
  // A cell that kept the DOM's focus is reported focused to screen readers beside whatever has
  // the keys now; it lets the focus go with the page's keys and takes it back, caret and all,
  // when they return.
  var heldCell = null;
  var heldRange = null;
  function letCellGo() {
    var cell = document.activeElement;
    if (!cell || cell === document.body || !content.contains(cell)) return;
    var selection = window.getSelection();
    heldRange = selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
    heldCell = cell;
    cell.blur();
  }
  window.addEventListener('focus', function () {
    var cell = heldCell, range = heldRange;
    heldCell = heldRange = null;
    if (!cell || !content.contains(cell)) return;
    if (document.activeElement && document.activeElement !== document.body) return;
    cell.focus();
    if (range) {
      var selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }
  });
  content.addEventListener('contextmenu', function (event) {
    event.preventDefault();
    // The cell's edit comes first: the menu's command then runs on the table that holds it.
    endEdit();
    if (activeBefore !== null) activeBefore = tableHtml();
    var at = position(event.target);
    wrenPost({ doc_menu: at ? { row: at.row, col: at.col } : {} });
  });
  content.addEventListener('mousedown', function () { wrenPost({ doc_press: 1 }); });
  // Links inside cells never navigate.
  document.addEventListener('click', function (event) {
    var node = event.target;
    while (node && node.tagName !== 'A') node = node.parentNode;
    if (node) event.preventDefault();
  });
  // The bridge turns every wheel turn into scrolling of the note; a sideways turn (or Shift with
  // the wheel) scrolls a wide table here instead, before the bridge sees it.
  window.addEventListener('wheel', function (event) {
    var dx = event.deltaX;
    if (!dx && event.shiftKey) dx = event.deltaY;
    if (!dx || Math.abs(dx) < Math.abs(event.deltaY) && !event.shiftKey) return;
    if (event.deltaMode === 1) dx *= 40;
    if (event.deltaMode === 2) dx *= window.innerWidth;
    document.documentElement.scrollLeft += dx;
    event.preventDefault();
    event.stopPropagation();
  }, { capture: true, passive: false });
  if (window.ResizeObserver) {
    new ResizeObserver(function () { if (table) report(false); }).observe(content);
  }

  wrenPost({ doc_ready: 1 });
})();
