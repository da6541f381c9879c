package com.tarsk.mirel.ledra;

/** A product: the top of an installed tree. Its type code is {@link RegistryComponent#PRODUCT}. */
public class SoftwareProduct extends RegistryComponent {
    /**
     * Creates a component of this kind.
     *
     * @param uniqueName the unique name, or null
     */
    public SoftwareProduct(String uniqueName) {
        super(uniqueName);
        componentType = PRODUCT;
    }
}
