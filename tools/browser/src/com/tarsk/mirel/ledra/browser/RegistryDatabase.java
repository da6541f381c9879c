package com.tarsk.mirel.ledra.browser;

import java.net.URI;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Properties;

/**
 * The registry's database opened directly, read-only, for the checks the
 * registry library cannot make (integrity, schema version, rows written by
 * other means). Nothing here ever writes: SQLite is told to open the file
 * for reading only, and to create nothing.
 */
final class RegistryDatabase {

    private RegistryDatabase() {
    }

    /** A read-only connection to the database file. */
    static Connection open(Path database) throws SQLException {
        // A URI, so that no character of the path is taken for a parameter;
        // the only parameter is ours.
        URI file = database.toUri();
        String url = "jdbc:sqlite:file:" + file.getRawPath() + "?mode=ro";
        Properties p = new Properties();
        p.setProperty("open_mode", String.valueOf(0x00000001 | 0x00000040)); // READONLY | URI
        p.setProperty("busy_timeout", "1000");
        try {
            Class.forName("org.sqlite.JDBC");
        } catch (ClassNotFoundException e) {
            throw new SQLException("the SQLite JDBC driver (Debian package libxerial-sqlite-jdbc-java)"
                    + " is not on the class path", e);
        }
        return DriverManager.getConnection(url, p);
    }

    /** Whether another process holds a lock that keeps readers out. */
    static boolean isLocked(Path database) {
        try (Connection c = open(database); Statement s = c.createStatement()) {
            s.executeQuery("SELECT count(*) FROM sqlite_master").close();
            return false;
        } catch (SQLException e) {
            String m = String.valueOf(e.getMessage());
            return m.contains("SQLITE_BUSY") || m.contains("locked");
        } catch (LinkageError e) {
            // No driver library: the cause stays unknown.
            return false;
        }
    }
}
