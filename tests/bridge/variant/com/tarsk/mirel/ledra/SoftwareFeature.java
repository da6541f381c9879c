package com.tarsk.mirel.ledra;

/** Variant: a feature class without the (String) constructor. */
public class SoftwareFeature extends RegistryComponent {
    /** The only constructor. */
    public SoftwareFeature() { super(null); }
}
