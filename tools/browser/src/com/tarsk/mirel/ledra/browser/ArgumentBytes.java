package com.tarsk.mirel.ledra.browser;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.IllegalCharsetNameException;
import java.nio.charset.UnsupportedCharsetException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The arguments this process was given that Java could not read as they
 * are: under a UTF-8 locale (the launchers' C.UTF-8 included) a byte that
 * is not UTF-8 turns into U+FFFD, and a file named by that text is another
 * file, or none. Such a name is refused where a file or a root is named.
 * The bytes are the process's own, from /proc/self/cmdline; where they
 * cannot be read, no argument is taken for one of these. So too the name
 * of the current directory: Java reads it once, into user.dir, and
 * resolves every relative name against that text, so that beneath a
 * directory whose name is not UTF-8 a relative name is another file's.
 */
final class ArgumentBytes {

    /** Each argument Java read other than it was given, with its bytes shown as ls -b would, in \xHH. */
    private static volatile Map<String, String> unreadable = Map.of();

    /** Java's name for the current directory when it names another directory, or none; else null. */
    private static volatile String unreadableDirectory;

    private ArgumentBytes() {
    }

    /** Finds the arguments of main whose bytes did not come through, and whether the current directory's did. */
    static void record(String[] args) {
        unreadableDirectory = unreadableDirectory();
        if (args.length == 0) {
            return;
        }
        Charset charset;
        try {
            charset = Charset.forName(System.getProperty("sun.jnu.encoding", "UTF-8"));
        } catch (IllegalCharsetNameException | UnsupportedCharsetException e) {
            return;
        }
        byte[] cmdline;
        try {
            cmdline = Files.readAllBytes(Path.of("/proc/self/cmdline"));
        } catch (IOException | SecurityException e) {
            return;
        }
        // The arguments of main come last: the JVM's own options and its main class are before them.
        List<byte[]> all = new ArrayList<>();
        for (int start = 0, i = 0; i < cmdline.length; i++) {
            if (cmdline[i] == 0) {
                all.add(Arrays.copyOfRange(cmdline, start, i));
                start = i + 1;
            }
        }
        if (all.size() < args.length) {
            return;
        }
        Map<String, String> found = new LinkedHashMap<>();
        for (int i = 0; i < args.length; i++) {
            byte[] given = all.get(all.size() - args.length + i);
            if (args[i].indexOf('\ufffd') >= 0 && !Arrays.equals(given, args[i].getBytes(charset))) {
                found.put(args[i], shown(given, charset));
            }
        }
        unreadable = Map.copyOf(found);
    }

    /**
     * Refuses name (the value of an option or a parameter, what it is
     * called in what) when it comes from an argument Java could not read,
     * or is relative to a current directory whose name Java could not.
     */
    static void requireReadable(String name, String what) {
        if (name == null) {
            return;
        }
        String here = unreadableDirectory;
        if (here != null && !name.startsWith("/")) {
            throw BrowserException.usage(what + " " + name + " is relative to the current directory, whose name "
                    + "is not valid UTF-8: Java reads it as " + here + ", another directory, so a relative name "
                    + "can name no file here (give it in full, or run under a locale whose character set holds "
                    + "its bytes)");
        }
        if (name.indexOf('\ufffd') < 0) {
            return;
        }
        for (Map.Entry<String, String> e : unreadable.entrySet()) {
            String arg = e.getKey();
            // The whole argument, or the value of --root=DIR or -oFILE.
            if (arg.endsWith(name)) {
                String prefix = arg.substring(0, arg.length() - name.length());
                String shown = e.getValue().startsWith(prefix) ? e.getValue().substring(prefix.length()) : e.getValue();
                throw BrowserException.usage(what + " " + shown + " is not valid UTF-8: Java reads it as "
                        + "another name, so it can name no file here (rename it, or run under a locale whose "
                        + "character set holds its bytes)");
            }
        }
    }

    /**
     * user.dir when it is not the current directory, that is, when its text
     * lost bytes that are not UTF-8; null when it is, or when the current
     * directory cannot be told from /proc/self/cwd.
     */
    private static String unreadableDirectory() {
        String dir = System.getProperty("user.dir", "");
        if (dir.indexOf('\ufffd') < 0) {
            return null;
        }
        Object current;
        try {
            current = Files.readAttributes(Path.of("/proc/self/cwd"), BasicFileAttributes.class).fileKey();
        } catch (IOException | SecurityException e) {
            return null;
        }
        try {
            Object named = Files.readAttributes(Path.of(dir), BasicFileAttributes.class).fileKey();
            return current != null && current.equals(named) ? null : dir;
        } catch (IOException | InvalidPathException e) {
            return dir;  // no directory of that name: another one's, or none
        }
    }

    /** bytes read in charset, each byte it cannot read as \xHH. */
    private static String shown(byte[] bytes, Charset charset) {
        CharsetDecoder decoder = charset.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT);
        ByteBuffer in = ByteBuffer.wrap(bytes);
        CharBuffer out = CharBuffer.allocate(bytes.length * 4 + 4);
        StringBuilder b = new StringBuilder();
        while (true) {
            var result = decoder.decode(in, out, true);
            out.flip();
            b.append(out);
            out.clear();
            if (result.isError()) {
                for (int i = 0; i < result.length(); i++) {
                    b.append(String.format("\\x%02x", in.get() & 0xff));
                }
            } else if (result.isUnderflow()) {
                break;
            }
        }
        decoder.flush(out);
        out.flip();
        return b.append(out).toString();
    }
}
