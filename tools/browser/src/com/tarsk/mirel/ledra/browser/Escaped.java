package com.tarsk.mirel.ledra.browser;

/**
 * Text for the lines of the table, tree and verify output, as ls -b shows
 * a file name: a control character (U+0000-U+001F, U+007F) as \n, \t, \r
 * or \xHH, and a backslash as \\, so that no value can end its line early,
 * forge another, or hide in the one it is on.
 */
final class Escaped {

    private Escaped() {
    }

    /** text with its control characters escaped; null stays null. */
    static String line(String text) {
        return escaped(text, true);
    }

    /**
     * An error message kept to one line: its control characters escaped as
     * line() escapes them, wherever the ids, values and paths it names come
     * from. Its backslashes are left as they are: messages explain the
     * escapes of --format, which are written with them.
     */
    static String message(String text) {
        return escaped(text, false);
    }

    private static String escaped(String text, boolean backslash) {
        if (text == null) {
            return null;
        }
        StringBuilder b = null;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            String escape = c == '\\' && !backslash ? null : escape(c);
            if (escape != null && b == null) {
                b = new StringBuilder(text.length() + 8).append(text, 0, i);
            }
            if (b != null) {
                if (escape != null) {
                    b.append(escape);
                } else {
                    b.append(c);
                }
            }
        }
        return b == null ? text : b.toString();
    }

    private static String escape(char c) {
        switch (c) {
            case '\\': return "\\\\";
            case '\n': return "\\n";
            case '\t': return "\\t";
            case '\r': return "\\r";
            default:
                return c < 0x20 || c == 0x7f ? String.format("\\x%02x", (int) c) : null;
        }
    }
}
