package com.tarsk.mirel.ledra.browser;

import java.io.BufferedWriter;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * Where export writes: standard output, or a file that appears whole or not
 * at all (written beside it under a temporary name, then renamed).
 */
final class OutputFile {

    interface Body {
        void write(Writer out) throws IOException;
    }

    private OutputFile() {
    }

    static void write(Path file, PrintWriter stdout, Body body) {
        if (file == null) {
            try {
                body.write(stdout);
                stdout.flush();
            } catch (IOException e) {
                throw BrowserException.failure("cannot write to standard output: " + e.getMessage());
            }
            return;
        }
        Path target = file.toAbsolutePath();
        Path temp = null;
        try {
            temp = Files.createTempFile(target.getParent(), "." + target.getFileName() + ".", ".tmp");
            try (Writer out = new BufferedWriter(new OutputStreamWriter(Files.newOutputStream(temp),
                    StandardCharsets.UTF_8), 1 << 16)) {
                body.write(out);
            }
            Files.move(temp, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            temp = null;
        } catch (AccessDeniedException e) {
            throw BrowserException.failure("cannot write " + target + ": permission denied");
        } catch (NoSuchFileException e) {
            throw BrowserException.failure("cannot write " + target + ": no such directory");
        } catch (IOException e) {
            throw BrowserException.failure("cannot write " + target + ": " + e.getMessage());
        } finally {
            if (temp != null) {
                try {
                    Files.deleteIfExists(temp);
                } catch (IOException e) {
                    // the error above is the one to report
                }
            }
        }
    }
}
