package com.tarsk.mirel.ledra.browser;

/** Ends a command with a one-line message on standard error and an exit status. */
final class BrowserException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    final int status;
    /** Another process holds the database: a cause of its own, not a fault found in it. */
    final boolean locked;

    BrowserException(int status, String message) {
        this(status, message, false);
    }

    private BrowserException(int status, String message, boolean locked) {
        super(message);
        this.status = status;
        this.locked = locked;
    }

    /** database is locked by another process; who says what gave up waiting for it. */
    static BrowserException locked(java.nio.file.Path database, String who) {
        return new BrowserException(LedraBrowser.EXIT_FAILURE,
                database + " is locked by another process: " + who + " timed out waiting for it", true);
    }

    static BrowserException failure(String message) {
        return new BrowserException(LedraBrowser.EXIT_FAILURE, message);
    }

    static BrowserException usage(String message) {
        return new BrowserException(LedraBrowser.EXIT_USAGE, message);
    }

    static BrowserException noMatch(String message) {
        return new BrowserException(LedraBrowser.EXIT_NO_MATCH, message);
    }
}
