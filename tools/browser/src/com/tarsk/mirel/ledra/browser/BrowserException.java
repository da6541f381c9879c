package com.tarsk.mirel.ledra.browser;

/** Ends a command with a one-line message on standard error and an exit status. */
final class BrowserException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    final int status;

    BrowserException(int status, String message) {
        super(message);
        this.status = status;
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
