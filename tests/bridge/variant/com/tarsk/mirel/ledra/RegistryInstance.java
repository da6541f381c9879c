package com.tarsk.mirel.ledra;

/** Variant: an instance reference with its fields but no (String, int, String) constructor. */
public class RegistryInstance {
    String id;
    int instance;
    String version;

    /** The only constructor. */
    public RegistryInstance() {}
}
