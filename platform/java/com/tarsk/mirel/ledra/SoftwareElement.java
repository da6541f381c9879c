package com.tarsk.mirel.ledra;

/** An element: the smallest installed unit, such as a file set or a package. Its type code is {@link RegistryComponent#ELEMENT}. */
public class SoftwareElement extends RegistryComponent {
    /**
     * Creates a component of this kind.
     *
     * @param uniqueName the unique name, or null
     */
    public SoftwareElement(String uniqueName) {
        super(uniqueName);
        componentType = ELEMENT;
    }
}
