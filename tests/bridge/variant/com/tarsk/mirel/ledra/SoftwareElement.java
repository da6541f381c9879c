package com.tarsk.mirel.ledra;

/** Variant: an element whose setVersion throws. */
public class SoftwareElement extends RegistryComponent {
    /** @param uniqueName the unique name */
    public SoftwareElement(String uniqueName) { super(uniqueName); }

    @Override
    public void setVersion(String version) { throw new IllegalStateException("version refused"); }
}
