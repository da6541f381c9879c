package com.tarsk.mirel.ledra.browser;

import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Properties;
import java.util.function.IntSupplier;

/**
 * The registry's database opened directly, read-only, for the checks the
 * registry library cannot make (integrity, schema version, rows written by
 * other means). Nothing here ever writes: SQLite is told to open the file
 * for reading only, and to create nothing.
 */
final class RegistryDatabase {

    private RegistryDatabase() {
    }

    /**
     * A read-only connection to the database file. A user who may read the
     * database but not write it cannot create its -wal and -shm files; when
     * the -wal file does not exist, the database file holds every committed
     * change, and it is then read as an immutable file, as the registry
     * library itself reads it.
     */
    static Connection open(Path database) throws SQLException {
        return open(database, 1000);
    }

    /** open(), waiting up to busyMs for another process's lock. */
    private static Connection open(Path database, int busyMs) throws SQLException {
        Connection c = connect(database, false, busyMs);
        try {
            return read(c);
        } catch (SQLException e) {
            if (!readsWithoutWal(database)) {
                throw e;
            }
        }
        return read(connect(database, true, busyMs));
    }

    /**
     * c once a first read on it succeeded, which opens the WAL index or fails
     * for want of it, and fails for a file that is not a database; else c is
     * closed and the failure thrown.
     */
    private static Connection read(Connection c) throws SQLException {
        try (Statement s = c.createStatement()) {
            s.executeQuery("SELECT count(*) FROM sqlite_master").close();
            return c;
        } catch (SQLException e) {
            c.close();
            throw e;
        }
    }

    /**
     * The schema version SQLite reads, which counts commits the file's header
     * does not hold yet; orElse's when it cannot be read.
     */
    static int schemaVersion(Statement s, IntSupplier orElse) {
        try (ResultSet r = s.executeQuery("PRAGMA user_version")) {
            if (r.next()) {
                return r.getInt(1);
            }
        } catch (SQLException e) {
            // the fallback's answer
        }
        return orElse.getAsInt();
    }

    /** schemaVersion() of the database, on a connection of its own. */
    static int schemaVersion(Path database, int orElse) {
        try (Connection c = open(database); Statement s = c.createStatement()) {
            return schemaVersion(s, () -> orElse);
        } catch (SQLException e) {
            return orElse;
        }
    }

    /**
     * The registry library's rule: a database this user cannot write, with no
     * -wal file, and no rollback journal (beside which the file may hold a
     * write that was never committed).
     */
    private static boolean readsWithoutWal(Path database) {
        if (Files.isWritable(database)) {
            return false;
        }
        for (String companion : new String[] {"-wal", "-journal"}) {
            try {
                Files.readAttributes(database.resolveSibling(database.getFileName() + companion),
                        BasicFileAttributes.class);
                return false;
            } catch (NoSuchFileException e) {
                // absent, as it must be
            } catch (IOException e) {
                return false;
            }
        }
        return true;
    }

    private static Connection connect(Path database, boolean immutable, int busyMs) throws SQLException {
        // A URI, so that no character of the path is taken for a parameter;
        // the only parameters are ours.
        URI file = database.toUri();
        String url = "jdbc:sqlite:file:" + file.getRawPath() + "?mode=ro" + (immutable ? "&immutable=1" : "");
        Properties p = new Properties();
        p.setProperty("open_mode", String.valueOf(0x00000001 | 0x00000040)); // READONLY | URI
        p.setProperty("busy_timeout", String.valueOf(busyMs));
        // The driver reports its own trouble loading its native library on
        // System.err (a stack trace among it), and then fails with an
        // exception, which the command names in its one line of error.
        PrintStream err = System.err;
        System.setErr(new PrintStream(OutputStream.nullOutputStream()));
        try {
            Class.forName("org.sqlite.JDBC");
            return DriverManager.getConnection(url, p);
        } catch (ClassNotFoundException e) {
            throw new SQLException("the SQLite JDBC driver (Debian package libxerial-sqlite-jdbc-java)"
                    + " is not on the class path", e);
        } finally {
            System.setErr(err);
        }
    }

    /**
     * Whether another process holds a lock that keeps readers out, now: a
     * wait here would see a lock let go during it as no lock at all.
     */
    static boolean isLocked(Path database) {
        try (Connection c = open(database, 0); Statement s = c.createStatement()) {
            s.executeQuery("SELECT count(*) FROM sqlite_master").close();
            return false;
        } catch (SQLException e) {
            return isBusy(e);
        } catch (LinkageError e) {
            // No driver library: the cause stays unknown.
            return false;
        }
    }

    /** Whether SQLite failed because the file is damaged: SQLITE_CORRUPT or SQLITE_NOTADB. */
    static boolean isDamage(SQLException e) {
        String m = String.valueOf(e.getMessage());
        return e.getErrorCode() == 11 || e.getErrorCode() == 26
                || m.contains("SQLITE_CORRUPT") || m.contains("SQLITE_NOTADB");
    }

    /** Whether SQLite failed for another process's lock. */
    static boolean isBusy(SQLException e) {
        String m = String.valueOf(e.getMessage());
        return m.contains("SQLITE_BUSY") || m.contains("locked");
    }
}
