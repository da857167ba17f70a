"""The native menu bar in the real window under Xvfb: its labels are legible
and it takes its colours from the user's GTK theme, light or dark."""

import subprocess
import unittest
from collections import Counter

from app import App, WindowTestCase

# The bar's labels ("Oskel File Edit View Window Help") sit in the window's
# top rows; Xvfb has no window manager, so the window is at 0,0.
BAR = (0, 3, 300, 16)  # x, y, width, height


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def bar_colours(png):
    """The bar's background (its most common colour) and its text (the pixel
    standing out most from it)."""
    x, y, w, h = BAR
    raw = subprocess.run(["convert", str(png), "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
    background = Counter(pixels).most_common(1)[0][0]
    text = max(pixels, key=lambda p: contrast(p, background))
    return background, text


class MenuBarTest(WindowTestCase):
    def shot(self, name, theme=None):
        app = App(self.xvfb.display, env={"GTK_THEME": theme} if theme else None)
        if not theme:
            app.env.pop("GTK_THEME", None)
        self.addCleanup(app.cleanup)
        app.start()
        path = app.screenshot(name)
        app.cleanup()
        return bar_colours(path)

    def test_labels_are_legible_in_the_theme_colours(self):
        # (theme, name, whether the theme's window colour is light)
        for theme, name, light in ((None, "menu-bar-default-theme", True),
                                   ("Adwaita:dark", "menu-bar-dark-theme", False)):
            with self.subTest(theme=theme or "default"):
                background, text = self.shot(name, theme)
                ratio = contrast(background, text)
                self.assertGreaterEqual(ratio, 4.5, f"text {text} on {background}: contrast {ratio:.2f}")
                if light:
                    self.assertGreater(luminance(background), 0.6, f"a light bar in a light theme: {background}")
                    self.assertLess(luminance(text), luminance(background))
                else:
                    self.assertLess(luminance(background), 0.1, f"a dark bar in a dark theme: {background}")
                    self.assertGreater(luminance(text), luminance(background))


if __name__ == "__main__":
    unittest.main()
