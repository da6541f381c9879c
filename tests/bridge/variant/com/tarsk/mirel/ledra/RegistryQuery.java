package com.tarsk.mirel.ledra;

/** Variant: a query with its fields but without the five-argument constructor. */
public class RegistryQuery {
    String id;
    String uniqueName;
    String version;
    String location;
    int instance;

    /** @param id the identifier */
    public RegistryQuery(String id) { this.id = id; }
}
