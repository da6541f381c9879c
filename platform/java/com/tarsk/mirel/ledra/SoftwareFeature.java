package com.tarsk.mirel.ledra;

/** A feature: a part of a product that can be installed on its own. Its type code is {@link RegistryComponent#FEATURE}. */
public class SoftwareFeature extends RegistryComponent {
    /**
     * Creates a component of this kind.
     *
     * @param uniqueName the unique name, or null
     */
    public SoftwareFeature(String uniqueName) {
        super(uniqueName);
        componentType = FEATURE;
    }
}
