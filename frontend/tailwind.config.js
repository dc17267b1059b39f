/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  darkMode: 'class',
  // The component classes are always in the sheet, whether or not a page spells them out yet.
  safelist: [
    'panel',
    'field',
    'btn-primary',
    'btn-secondary',
    'text-theme',
    'text-muted',
    'border-subtle',
    'halftone-mask',
    'dravin-progress-indeterminate',
    'animate-spin',
  ],
  theme: {
    extend: {
      colors: {
        brand: {
          // Light text on dark ground, such as a catalogue version line.
          200: '#d4cbff',
          300: '#b9a8ff',
          400: '#9b87f5',
          500: '#7c5cff',
          600: '#6947ee',
        },
      },
      fontFamily: {
        sans: ['Inter', 'Segoe UI', 'system-ui', 'sans-serif'],
      },
      backgroundImage: {
        'brand-gradient': 'linear-gradient(135deg, #8b6dff, #6545e8)',
        'amber-gradient': 'linear-gradient(135deg, #f5b72f, #df7d14)',
        'blue-gradient': 'linear-gradient(135deg, #1686ff, #1556d7)',
        dots: 'radial-gradient(circle, rgb(255 255 255 / 0.44) 1.15px, transparent 1.3px)',
      },
      boxShadow: {
        glow: '0 0 40px rgb(124 92 255 / 0.22)',
        icon: '0 18px 24px rgb(0 0 0 / 0.38), 0 7px 10px rgb(0 0 0 / 0.28)',
        panel: '0 22px 70px rgb(0 0 0 / 0.28), inset 0 1px 0 rgb(255 255 255 / 0.035)',
        // drop-shadow-icon-lg as box shadows, for opaque rounded icons in long lists: a shadow's blur
        // radius is twice a drop shadow's, and the fourth layer is the first shadow's own shadow, which
        // the chained drop shadows cast.
        'icon-lg':
          '0 18px 36px rgb(0 0 0 / 0.45), 0 6px 12px rgb(0 0 0 / 0.32), 0 24px 38px rgb(0 0 0 / 0.144), 0 0 36px rgb(255 255 255 / 0.08)',
      },
      dropShadow: {
        'icon-lg': [
          '0 18px 18px rgb(0 0 0 / 0.45)',
          '0 6px 6px rgb(0 0 0 / 0.32)',
          '0 0 18px rgb(255 255 255 / 0.08)',
        ],
      },
    },
  },
  plugins: [],
};
