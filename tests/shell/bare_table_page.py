"""A plain WebKitGTK page holding a table in a window of its own: the reference the table
page's accessibility is compared with.

Usage: bare_table_page.py <title> <header cells joined by |> <row cells joined by |>...
Each cell is a contenteditable div inside th or td, as the table page has them, with nothing
of the page's own script or names. Runs until killed.
"""
import html
import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def row(tag, cells):
    return "<tr>%s</tr>" % "".join(
        '<%s><div contenteditable="true">%s</div></%s>' % (tag, html.escape(c), tag)
        for c in cells.split("|"))


title, header, *rows = sys.argv[1:]
page = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head><body>"
        "<table><thead>%s</thead><tbody>%s</tbody></table></body></html>"
        % (html.escape(title), row("th", header), "".join(row("td", r) for r in rows)))

window = Gtk.Window(title=title)
window.set_default_size(400, 300)
window.connect("destroy", Gtk.main_quit)
view = WebKit2.WebView()
window.add(view)
view.load_html(page, "about:blank")
window.show_all()
Gtk.main()
