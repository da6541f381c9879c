package com.tarsk.mirel.ledra.browser;

import java.util.ArrayList;
import java.util.List;
import java.util.function.IntConsumer;

/**
 * Text as the registry library reads it from its database. Current files
 * hold standard UTF-8; files of schema version 1, and rows an older library
 * wrote, hold the bridge's modified UTF-8 (U+0000 as C0 80, a supplementary
 * character as two three-byte surrogates), or a mix of both. Both are the
 * same characters, as the library reads them; bytes valid in neither read
 * as U+FFFD. A JDBC string would show the modified form as U+FFFD.
 */
final class StoredText {

    private StoredText() {
    }

    static String of(byte[] b) {
        if (b == null) {
            return null;
        }
        StringBuilder out = new StringBuilder(b.length);
        decode(b, c -> out.appendCodePoint(c < 0 ? 0xfffd : c));
        return out.toString();
    }

    /**
     * What compares two stored texts as the library compares them: by their
     * characters, with each byte valid in neither encoding kept apart (as a
     * negative number), so that two different such bytes do not compare as
     * one U+FFFD.
     */
    static List<Integer> key(byte[] b) {
        List<Integer> key = new ArrayList<>();
        if (b != null) {
            decode(b, c -> {
                int last = key.isEmpty() ? -1 : key.get(key.size() - 1);
                if (last >= 0 && last <= 0xffff && Character.isHighSurrogate((char) last)
                        && c >= 0 && c <= 0xffff && Character.isLowSurrogate((char) c)) {
                    key.set(key.size() - 1, Character.toCodePoint((char) last, (char) c));
                } else {
                    key.add(c);
                }
            });
        }
        return key;
    }

    /** Hands out each character of b, or -1 - byte for a byte valid in neither encoding. */
    private static void decode(byte[] b, IntConsumer out) {
        int i = 0;
        while (i < b.length) {
            int lead = b[i] & 0xff;
            if (lead < 0x80) {
                out.accept(lead);
                i++;
                continue;
            }
            if (lead == 0xc0 && i + 1 < b.length && (b[i + 1] & 0xff) == 0x80) {
                out.accept(0);
                i += 2;
                continue;
            }
            int more = lead >= 0xc2 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2
                    : lead >= 0xf0 && lead <= 0xf4 ? 3 : 0;
            int cp = lead & (0x3f >> more);
            int j = 1;
            for (; more > 0 && j <= more && i + j < b.length && (b[i + j] & 0xc0) == 0x80; j++) {
                cp = cp << 6 | (b[i + j] & 0x3f);
            }
            int least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
            if (more == 0 || j <= more || cp < least || cp > 0x10ffff) {
                out.accept(-1 - lead);
                i++;
                continue;
            }
            // A surrogate of the modified form is handed out as it is: two in
            // a row make the character, one alone stays as Java keeps it.
            out.accept(cp);
            i += more + 1;
        }
    }
}
