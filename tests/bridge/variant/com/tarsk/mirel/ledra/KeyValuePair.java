package com.tarsk.mirel.ledra;

/** Variant: a data pair without the "value" field and without the (String, String) constructor. */
public class KeyValuePair {
    String key;

    /** @param key the key */
    public KeyValuePair(String key) { this.key = key; }
}
