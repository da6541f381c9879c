package com.tarsk.mirel.ledra;

import java.util.Objects;

/** One item of a component's application data: a key and its value. */
public class KeyValuePair {
    String key;
    String value;

    /**
     * Creates a pair.
     *
     * @param key   the key, or null
     * @param value the value, or null
     */
    public KeyValuePair(String key, String value) {
        this.key = key;
        this.value = value;
    }

    /** @return the key, or null */
    public String getKey() { return key; }

    /** @return the value, or null */
    public String getValue() { return value; }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof KeyValuePair)) return false;
        KeyValuePair p = (KeyValuePair) o;
        return Objects.equals(key, p.key) && Objects.equals(value, p.value);
    }

    @Override
    public int hashCode() { return Objects.hash(key, value); }

    @Override
    public String toString() { return key + "=" + value; }
}
