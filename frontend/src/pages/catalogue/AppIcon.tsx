import { useState } from 'preact/hooks';
import { displayText, firstCharacter, isTruthy } from './catalogue.logic';

export interface AppIconProps {
  iconUrl: unknown;
  /** The text whose first character the letter tile shows. */
  letterOf: unknown;
  /** Size, corners and shadow of the square. */
  class: string;
  /** Type size of the letter. */
  letterClass: string;
  /** Extra classes of the image only. */
  imageClass?: string;
}

/** The application's image while it has an address and loads, else a letter tile. */
export function AppIcon({ iconUrl, letterOf, class: shape, letterClass, imageClass = '' }: AppIconProps) {
  // The address whose image failed; another address is tried afresh.
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  // Only a text can be an address; any other true value falls back to the letter.
  if (isTruthy(iconUrl) && typeof iconUrl === 'string' && iconUrl !== failedUrl) {
    return (
      <img
        src={iconUrl}
        alt=""
        draggable={false}
        class={`${shape} object-cover ${imageClass}`}
        onError={() => setFailedUrl(iconUrl)}
      />
    );
  }
  return (
    <div class={`${shape} bg-brand-gradient flex items-center justify-center font-black text-white ${letterClass}`}>
      {firstCharacter(displayText(letterOf))}
    </div>
  );
}
