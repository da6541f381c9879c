package com.tarsk.mirel.ledra.browser;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Arrays;
import java.util.List;

/**
 * What is on disk where a registry keeps its database: the library's
 * lookups answer null for every failure, so the cause is found here.
 */
final class RegistryFile {

    enum State { MISSING, EMPTY, UNREADABLE, NOT_A_DATABASE, DATABASE }

    private static final byte[] MAGIC = "SQLite format 3\0".getBytes(StandardCharsets.US_ASCII);
    private static final int HEADER = 100;
    private static final int USER_VERSION_OFFSET = 60;

    final Path path;
    final State state;
    /** The schema version in the header; meaningful for DATABASE only. */
    final int schemaVersion;
    /** Why the file cannot be read; for UNREADABLE only. */
    final String cause;

    private RegistryFile(Path path, State state, int schemaVersion, String cause) {
        this.path = path;
        this.state = state;
        this.schemaVersion = schemaVersion;
        this.cause = cause;
    }

    /** Where the registry database lies under a root. */
    static final String DATABASE = "var/lib/vesk/registry.db";

    /** The database of the registry under root. */
    static Path databaseOf(Path root) {
        return root.resolve(DATABASE);
    }

    /** Looks at the file without changing anything. */
    static RegistryFile inspect(Path path) {
        // A directory, a FIFO or a device is no database, and is not opened:
        // opening a FIFO for reading waits for a writer that may never come.
        if (Files.exists(path) && !Files.isRegularFile(path)) {
            return new RegistryFile(path, State.NOT_A_DATABASE, 0, null);
        }
        try (SeekableByteChannel in = Files.newByteChannel(path, StandardOpenOption.READ)) {
            ByteBuffer header = ByteBuffer.allocate(HEADER);
            while (header.hasRemaining() && in.read(header) > 0) {
                // read the whole header, or what there is of it
            }
            if (header.position() == 0) {
                // SQLite takes an empty file for a database with no tables yet.
                return new RegistryFile(path, State.EMPTY, 0, null);
            }
            if (header.position() < HEADER
                    || !Arrays.equals(Arrays.copyOf(header.array(), MAGIC.length), MAGIC)) {
                return new RegistryFile(path, State.NOT_A_DATABASE, 0, null);
            }
            return new RegistryFile(path, State.DATABASE, header.getInt(USER_VERSION_OFFSET), null);
        } catch (NoSuchFileException e) {
            return new RegistryFile(path, State.MISSING, 0, null);
        } catch (AccessDeniedException e) {
            return new RegistryFile(path, State.UNREADABLE, 0, "permission denied");
        } catch (IOException e) {
            return new RegistryFile(path, State.UNREADABLE, 0,
                    e.getMessage() == null ? e.getClass().getSimpleName() : e.getMessage());
        }
    }

    /**
     * holdsNothing() of the file at path, from its attributes alone: the file
     * is not opened. Any other answer is left to the registry library's read,
     * whose failure inspect() then explains.
     */
    static boolean holdsNothing(Path path) {
        try {
            BasicFileAttributes attributes = Files.readAttributes(path, BasicFileAttributes.class);
            return attributes.isRegularFile() && attributes.size() == 0;
        } catch (NoSuchFileException e) {
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    /**
     * Whether this user may open the file at path for reading, as a regular
     * file, from its attributes alone: the file is not opened.
     */
    static boolean opensForReading(Path path) {
        return Files.isRegularFile(path) && Files.isReadable(path);
    }

    /** Whether the registry holds nothing to read: no file yet, or an empty one. */
    boolean holdsNothing() {
        return state == State.MISSING || state == State.EMPTY;
    }

    /** The -wal and -shm files SQLite keeps beside the database. */
    static List<Path> beside(Path database) {
        return List.of(database.resolveSibling(database.getFileName() + "-wal"),
                database.resolveSibling(database.getFileName() + "-shm"));
    }

    /**
     * The rollback journal beside the database when there is one that SQLite
     * would play back (a file that is not empty), else null. The registry
     * library, in WAL mode, refuses every one but that of a switch into or
     * out of that mode, and a user who may not write plays back none: either
     * way no read is made while it lies there. Told from its attributes
     * alone. SQLite looks for it beside the file a symbolic link to the
     * database leads to.
     */
    static Path journal(Path database) {
        Path file;
        try {
            file = database.toRealPath();
        } catch (IOException e) {
            return null;
        }
        Path journal = file.resolveSibling(file.getFileName() + "-journal");
        try {
            return Files.readAttributes(journal, BasicFileAttributes.class).size() > 0 ? journal : null;
        } catch (IOException e) {
            return null;
        }
    }

    /**
     * Throws when this user may not read the -wal or -shm file beside the
     * database: SQLite opens both with it, so no read can be made then.
     * Told from their attributes alone.
     */
    static void checkBesideReadable(Path database) {
        for (Path beside : beside(database)) {
            if (Files.isRegularFile(beside) && !Files.isReadable(beside)) {
                throw BrowserException.failure("cannot read " + beside + ": permission denied");
            }
        }
    }

    /** Throws the error a reader of this file gets, if any. */
    void checkReadable() {
        switch (state) {
            case UNREADABLE:
                throw BrowserException.failure("cannot read " + path + ": " + cause);
            case NOT_A_DATABASE:
                throw BrowserException.failure(path + " is not a registry database");
            default:
                break;
        }
    }
}
