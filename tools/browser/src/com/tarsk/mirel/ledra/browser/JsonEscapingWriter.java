package com.tarsk.mirel.ledra.browser;

import java.io.FilterWriter;
import java.io.IOException;
import java.io.Writer;

/**
 * Writes as JSON escapes what gson leaves raw but should not be: a lone
 * UTF-16 surrogate, which UTF-8 cannot encode, so that such a registry
 * string round-trips instead of turning into '?'; and U+007F, a control
 * character like those gson escapes itself. Both only occur inside JSON
 * strings. Everything else passes through unchanged.
 */
final class JsonEscapingWriter extends FilterWriter {

    private static final char DELETE = '\u007f';

    private char pendingHigh;

    JsonEscapingWriter(Writer out) {
        super(out);
    }

    @Override
    public void write(int c) throws IOException {
        char ch = (char) c;
        if (pendingHigh != 0) {
            char high = pendingHigh;
            pendingHigh = 0;
            if (Character.isLowSurrogate(ch)) {
                out.write(high);
                out.write(ch);
                return;
            }
            escape(high);
        }
        if (Character.isHighSurrogate(ch)) {
            pendingHigh = ch;
        } else if (Character.isLowSurrogate(ch) || ch == DELETE) {
            escape(ch);
        } else {
            out.write(ch);
        }
    }

    @Override
    public void write(char[] buf, int off, int len) throws IOException {
        write(new String(buf, off, len), 0, len);
    }

    @Override
    public void write(String s, int off, int len) throws IOException {
        // Runs without surrogates or U+007F pass in one piece.
        int run = off;
        for (int i = off; i < off + len; i++) {
            if (Character.isSurrogate(s.charAt(i)) || s.charAt(i) == DELETE) {
                if (pendingHigh == 0) {
                    out.write(s, run, i - run);
                }
                write(s.charAt(i));
                run = i + 1;
            } else if (pendingHigh != 0) {
                write(s.charAt(i));
                run = i + 1;
            }
        }
        out.write(s, run, off + len - run);
    }

    @Override
    public void flush() throws IOException {
        // A high surrogate waits for its pair: a flush may fall between them.
        out.flush();
    }

    @Override
    public void close() throws IOException {
        flushPending();
        out.close();
    }

    private void flushPending() throws IOException {
        if (pendingHigh != 0) {
            char high = pendingHigh;
            pendingHigh = 0;
            escape(high);
        }
    }

    private void escape(char ch) throws IOException {
        out.write(String.format("\\u%04x", (int) ch));
    }
}
