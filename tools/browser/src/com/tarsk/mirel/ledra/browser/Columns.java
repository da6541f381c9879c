package com.tarsk.mirel.ledra.browser;

import com.ibm.icu.lang.UCharacter;
import com.ibm.icu.lang.UProperty;

/**
 * How many terminal columns text takes, as a terminal draws it: a
 * character of East Asian width Wide or Fullwidth (CJK, Hangul, fullwidth
 * forms, most emoji) takes two, a combining mark, a format character
 * (U+200B, U+FEFF, the bidi controls) and a Hangul medial or final jamo
 * none, every other character one. The table's columns are padded by it.
 */
final class Columns {

    /** Below the first wide character (U+1100) ICU's data need not be loaded. */
    private static final int FIRST_WIDE = 0x1100;

    private Columns() {
    }

    /** The columns text takes. */
    static int of(String text) {
        int columns = 0;
        for (int i = 0; i < text.length(); ) {
            int c = text.codePointAt(i);
            i += Character.charCount(c);
            columns += of(c);
        }
        return columns;
    }

    private static int of(int c) {
        switch (Character.getType(c)) {
            case Character.NON_SPACING_MARK:
            case Character.ENCLOSING_MARK:
                return 0;
            case Character.FORMAT:
                // The soft hyphen is drawn, as a hyphen.
                return c == 0x00ad ? 1 : 0;
            default:
                break;
        }
        if (c < FIRST_WIDE) {
            return 1;
        }
        switch (UCharacter.getIntPropertyValue(c, UProperty.HANGUL_SYLLABLE_TYPE)) {
            case UCharacter.HangulSyllableType.VOWEL_JAMO:
            case UCharacter.HangulSyllableType.TRAILING_JAMO:
                return 0;  // drawn into the syllable the leading jamo began
            default:
                break;
        }
        switch (UCharacter.getIntPropertyValue(c, UProperty.EAST_ASIAN_WIDTH)) {
            case UCharacter.EastAsianWidth.WIDE:
            case UCharacter.EastAsianWidth.FULLWIDTH:
                return 2;
            default:
                return 1;
        }
    }
}
