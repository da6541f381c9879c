package com.tarsk.mirel.ledra.browser;

import com.google.gson.JsonIOException;
import java.io.BufferedWriter;
import java.io.IOException;
import java.io.OutputStream;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.channels.Channels;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.EnumSet;

/**
 * Where export writes: standard output, or a file. A regular file appears
 * whole or not at all (written beside it under a temporary name, then
 * renamed over it, keeping its permission bits and, where the user may set
 * them, its owner and group); a symbolic link keeps pointing where it did,
 * and the file it names is the one replaced. A FIFO or a device is written
 * to directly, since renaming over it would replace it.
 */
final class OutputFile {

    interface Body {
        void write(Writer out) throws IOException;
    }

    private static final SecureRandom RANDOM = new SecureRandom();

    private OutputFile() {
    }

    /**
     * FILE as given to -o. The name is checked as written, since a path drops
     * a trailing slash: "x/" names a directory, as it does for the shell.
     */
    static Path path(String name) {
        if (name.isEmpty()) {
            throw BrowserException.usage("FILE must not be empty");
        }
        ArgumentBytes.requireReadable(name, "FILE");
        Path p;
        try {
            p = Path.of(name);
        } catch (InvalidPathException e) {
            throw BrowserException.usage("FILE is not a path: " + name);
        }
        if (name.endsWith("/")) {
            throw BrowserException.failure("cannot write " + p.toAbsolutePath() + ": "
                    + (Files.isDirectory(p) ? "is a directory" : "not a directory"));
        }
        return p;
    }

    static void write(Path file, PrintWriter stdout, Body body) {
        if (file == null) {
            try {
                run(body, stdout);
                stdout.flush();
            } catch (IOException e) {
                throw BrowserException.failure("cannot write to standard output: " + e.getMessage());
            }
            return;
        }
        Path target = file.toAbsolutePath();
        Path temp = null;
        try {
            PosixFileAttributes existing = attributes(target);
            if (existing != null && existing.isDirectory()) {
                throw BrowserException.failure("cannot write " + target + ": is a directory");
            }
            if (existing != null && !existing.isRegularFile()) {
                try (OutputStream out = Files.newOutputStream(target, StandardOpenOption.WRITE)) {
                    write(out, body);
                }
                return;
            }
            if (existing == null && Files.isSymbolicLink(target)) {
                throw BrowserException.failure("cannot write " + target
                        + ": is a symbolic link to a file that does not exist");
            }
            Path real = existing == null ? target : target.toRealPath();
            // Replacing needs only the directory's permission; writing the
            // file, which is what the user asked for, needs the file's.
            if (existing != null && !Files.isWritable(real)) {
                throw BrowserException.failure("cannot write " + target + ": permission denied");
            }
            Path dir = real.getParent();
            if (dir == null) {
                throw BrowserException.failure("cannot write " + target + ": it names no file");
            }
            // A new file gets the mode a plain create gives (0666 less the umask, which
            // open(2) applies); an existing one keeps its own.
            FileAttribute<?>[] mode = existing == null
                    ? new FileAttribute<?>[] {
                        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-rw-rw-"))}
                    : new FileAttribute<?>[] {
                        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))};
            // The name is taken before the file is made: the runtime may create the file
            // and then fail to set up its channel (short of open files), and what it
            // created must go all the same.
            OutputStream stream = null;
            while (stream == null) {
                temp = dir.resolve("." + real.getFileName() + "." + Long.toUnsignedString(RANDOM.nextLong()) + ".tmp");
                try {
                    stream = Channels.newOutputStream(Files.newByteChannel(temp,
                            EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE), mode));
                    // Not left behind by a signal that ends the process part way; only once
                    // it is ours, since a name another file holds must not go at exit.
                    temp.toFile().deleteOnExit();
                } catch (FileAlreadyExistsException e) {
                    temp = null;  // another file's name: not ours to remove; take another
                } catch (ExceptionInInitializerError e) {
                    if (e.getCause() instanceof IOException io) {
                        throw io;
                    }
                    throw e;
                }
            }
            try (OutputStream out = stream) {
                write(out, body);
            }
            if (existing != null) {
                keepOwnerAndMode(temp, existing);
            }
            Files.move(temp, real, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            temp = null;
        } catch (AccessDeniedException e) {
            throw BrowserException.failure("cannot write " + target + ": permission denied");
        } catch (NoSuchFileException e) {
            throw BrowserException.failure("cannot write " + target + ": no such directory");
        } catch (FileSystemException e) {
            throw BrowserException.failure("cannot write " + target + ": "
                    + (e.getReason() == null ? e.getMessage() : e.getReason()));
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

    private static void write(OutputStream stream, Body body) throws IOException {
        Writer out = new BufferedWriter(new OutputStreamWriter(stream, StandardCharsets.UTF_8), 1 << 16);
        run(body, out);
        out.flush();
    }

    /** The body's write error as the IOException it is: gson wraps it in an unchecked one. */
    private static void run(Body body, Writer out) throws IOException {
        try {
            body.write(out);
        } catch (JsonIOException e) {
            if (e.getCause() instanceof IOException io) {
                throw io;
            }
            throw e;
        }
    }

    /** What the path names, through symbolic links; null when nothing is there. */
    private static PosixFileAttributes attributes(Path target) throws IOException {
        try {
            return Files.readAttributes(target, PosixFileAttributes.class);
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    /**
     * The replacement takes the owner and group of the file it replaces when
     * this process may give them (root may; anyone else is refused, and the
     * file becomes theirs), then its mode, last, since a change of owner may
     * clear mode bits.
     */
    private static void keepOwnerAndMode(Path temp, PosixFileAttributes existing) throws IOException {
        PosixFileAttributeView view = Files.getFileAttributeView(temp, PosixFileAttributeView.class,
                LinkOption.NOFOLLOW_LINKS);
        PosixFileAttributes now = view.readAttributes();
        try {
            if (!now.owner().equals(existing.owner())) {
                view.setOwner(existing.owner());
            }
        } catch (FileSystemException e) {
            // not permitted: the file becomes this user's
        }
        try {
            if (!now.group().equals(existing.group())) {
                view.setGroup(existing.group());
            }
        } catch (FileSystemException e) {
            // not permitted: the file gets this user's group
        }
        view.setPermissions(existing.permissions());
    }
}
